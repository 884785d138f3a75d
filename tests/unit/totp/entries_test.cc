/*
 * Exercises adding, deleting, listing, locking and code reading on an unlocked store backed by a
 * file in a temporary folder. Each test starts from a fixture that saves a file holding entries
 * "a", "b" and "c" under password "pw" and unlocks it into state_, so the operations under test
 * always start from unlocked state. After a change the tests compare the ids held in memory with
 * the ids a fresh unlock reads from disk. After a failure they also compare the file bytes with
 * those saved before, so a failed add or delete must leave both memory and disk as they were.
 * Faults come in through scoped replacements of the random source, the file operations and the
 * clock.
 */
#include <gtest/gtest.h>

#include "totp/file.h"
#include "totp/store.h"
#include "totp_fixture.h"

namespace keldra {
namespace {

using test::make_entry;
using test::make_store;
using test::TempDir;
using Op = test::FaultyFileOps::Op;

// Random, rename and size failures all come back from add and delete as this one code text.
const std::unexpected<std::string> kInternal("e.internal");

// The defaults of 6 digits and 30 s are already in range, so only callers that pass other values
// exercise clamping.
TotpInput input(std::string_view secret, std::uint32_t digits = 6, std::uint32_t period = 30,
                std::string label = "label") {
  return TotpInput{std::move(label), "issuer", SecretString(secret), digits, period};
}

// A failed list_totp fails the calling test and yields no ids, rather than stopping it.
std::vector<std::string> ids_of(TotpState& state) {
  auto rows = list_totp(state);
  EXPECT_TRUE(rows);
  std::vector<std::string> out;
  if (rows) {
    for (const auto& row : *rows) out.push_back(row.id);
  }
  return out;
}

class TotpEntries : public ::testing::Test {
 protected:
  // The file must be saved before unlock_totp reads it from dir_; ASSERT ends SetUp early so no
  // test body runs on an unfilled state.
  void SetUp() override {
    std::vector<TotpEntry> entries;
    for (const char* id : {"a", "b", "c"}) entries.push_back(make_entry(id));
    ASSERT_TRUE(save_totp_file(dir_ / "totp.keldra", make_store("pw", std::move(entries))));
    ASSERT_TRUE(unlock_totp(dir_.path(), state_, SecretString(std::string_view("pw"))));
  }

  std::vector<std::string> ids() {
    return ids_of(state_);
  }

  // The ids as a fresh unlock of the file sees them.
  std::vector<std::string> ids_on_disk() {
    // A separate state reads the file as written, not the entries already cached in state_.
    TotpState other;
    EXPECT_TRUE(unlock_totp(dir_.path(), other, SecretString(std::string_view("pw"))));
    return ids_of(other);
  }

  std::string file() { return test::read_file(dir_ / "totp.keldra"); }

  TempDir dir_;
  TotpState state_;
};

TEST_F(TotpEntries, AddNormalisesTheSecretAndClampsNumbers) {
  // Digits 0 and period 0 clamp to 6 and 30; the spaces, hyphen and U+00A0 in the secret are
  // dropped and its letters upper-cased, while the "==" padding is kept.
  auto id = add_totp(dir_.path(), state_, input("jbsw y3dp-ehpk\xc2\xa0" "3pxp==", 0, 0));
  ASSERT_TRUE(id);
  // The id comes from the random source, so only its form is checked: 16 characters from letters,
  // digits, '-' and '_'.
  EXPECT_TRUE(std::all_of(id->begin(), id->end(), [](char c) { return std::isalnum(c) || c == '-' || c == '_'; }));
  EXPECT_EQ(id->size(), 16u);
  EXPECT_EQ(list_totp(state_)->back(), (TotpListItem{*id, "label", "issuer"}));
  {
    // The braces release this guard before the later calls use state_ again.
    auto g = state_.lock();
    const TotpEntry& e = g->entries.back();
    EXPECT_EQ(e.secret, std::string_view("JBSWY3DPEHPK3PXP=="));
    EXPECT_EQ(e.digits, 6u);
    EXPECT_EQ(e.period, 30u);
  }
  EXPECT_EQ(ids_on_disk(), ids());

  const struct {
    std::uint32_t digits, period, want_digits, want_period;
  } clamps[] = {{10, 1, 8, 5}, {7, 301, 7, 300}, {5, 4294967295u, 6, 300}, {8, 5, 8, 5}};
  for (const auto& c : clamps) {
    ASSERT_TRUE(add_totp(dir_.path(), state_, input(test::kRfcKey, c.digits, c.period)));
    auto g = state_.lock();
    EXPECT_EQ(g->entries.back().digits, c.want_digits) << c.digits;
    EXPECT_EQ(g->entries.back().period, c.want_period) << c.period;
  }
}

TEST_F(TotpEntries, AddRefusesSecretsThatAreNoBase32) {
  const std::string before = file();
  // Refused: empty, padding-only and blank secrets, the digits 0, 1, 8 and 9, punctuation outside
  // Base32, and a non-ASCII letter.
  for (std::string_view secret : {"", "====", " \t ", "A", "ABC0", "ABC1", "ABC8", "ABC9", "AB.CD", "AB_CD",
                                  "AB+CD", "\xc3\x80" "BCD"}) {
    EXPECT_EQ(add_totp(dir_.path(), state_, input(secret)), std::unexpected(std::string("e.invalidSecret")))
        << secret;
  }
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  // A refused secret writes nothing, so the file bytes match those saved before.
  EXPECT_EQ(file(), before);
}

TEST_F(TotpEntries, AddFailures) {
  const std::string before = file();
  {
    // With the random source failing, no id can be made.
    test::FailingRandom failing;
    ScopedRandomSource scoped(failing);
    EXPECT_EQ(add_totp(dir_.path(), state_, input(test::kRfcKey)), kInternal);
  }
  {
    test::FaultyFileOps faulty;
    // The rename that would replace the file fails, so the add must not be kept in memory either.
    faulty.fail(Op::Rename, 0);
    ScopedFileOps scoped(faulty);
    EXPECT_EQ(add_totp(dir_.path(), state_, input(test::kRfcKey)), kInternal);
  }
  // A file that could not be read back is refused before anything is written.
  EXPECT_EQ(add_totp(dir_.path(), state_, input(test::kRfcKey, 6, 30, std::string(12'600'000, 'x'))), kInternal);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(file(), before);
  EXPECT_EQ(ids_on_disk(), ids());

  // Once locked, add and delete both report e.totpLocked.
  lock_totp(state_);
  EXPECT_EQ(add_totp(dir_.path(), state_, input(test::kRfcKey)), std::unexpected(std::string("e.totpLocked")));
  EXPECT_EQ(delete_totp(dir_.path(), state_, "a"), std::unexpected(std::string("e.totpLocked")));
}

TEST_F(TotpEntries, Delete) {
  const std::unexpected<std::string> not_found("e.entryNotFound");
  EXPECT_EQ(delete_totp(dir_.path(), state_, "x"), not_found);
  EXPECT_EQ(delete_totp(dir_.path(), state_, "B"), not_found);  // ids compare byte for byte
  {
    test::FaultyFileOps faulty;
    faulty.fail(Op::Rename, 0);
    ScopedFileOps scoped(faulty);
    // A failed rename also leaves "b" in memory, as the next check shows.
    EXPECT_EQ(delete_totp(dir_.path(), state_, "b"), kInternal);
  }
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(delete_totp(dir_.path(), state_, "b"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids_on_disk(), ids());
  // Deleting an id that is already gone reports not found.
  EXPECT_EQ(delete_totp(dir_.path(), state_, "b"), not_found);
}

TEST_F(TotpEntries, CodesAtTheClocksSecond) {
  // Emptying the store first leaves only the entry added below in the code list.
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(delete_totp(dir_.path(), state_, id));
  EXPECT_EQ(list_totp(state_), std::vector<TotpListItem>{});
  EXPECT_EQ(totp_codes(state_), std::vector<TotpCode>{});

  auto id = add_totp(dir_.path(), state_, input(test::kRfcKey, 8, 30));
  ASSERT_TRUE(id);
  // While scoped lives, totp_codes reads its time from clock.now.
  test::FakeClock clock;
  ScopedClock scoped(clock);
  // remaining is period minus now mod period: at 59 it is 30 - 29 = 1, at 60 it is 30; at -5 the
  // clock reads as 0, so counter 0 gives the full 30.
  const struct {
    std::int64_t now;
    const char* code;
    std::uint32_t remaining;
  } cases[] = {
      {59, "94287082", 1},
      {60, "37359152", 30},
      {1111111109, "07081804", 1},
      {-5, "84755224", 30},  // a clock before 1970 reads as 0
  };
  for (const auto& c : cases) {
    clock.now = c.now;
    EXPECT_EQ(totp_codes(state_), (std::vector<TotpCode>{{*id, c.code, c.remaining, 30}})) << c.now;
  }
}

}  // namespace
}  // namespace keldra
