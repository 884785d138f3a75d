// The authenticator file under a failing file layer: adding an entry to the
// open store, and the migration of a version-1 file at unlock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "totp/file.h"
#include "totp/store.h"
#include "unit/robustness/fault_steps.h"
#include "unit/totp/totp_fixture.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

// Returns a single "(locked)" row when the store will not list, so a locked store never equals an
// expected label list, even an empty one.
std::vector<std::string> labels_of(TotpState& state) {
  std::vector<std::string> out;
  auto rows = list_totp(state);
  if (!rows) return {"(locked)"};
  for (const TotpListItem& row : *rows) out.push_back(row.label);
  return out;
}

// The labels the file holds, opened independently of the store in use.
std::vector<std::string> labels_on_disk(const fs::path& dir) {
  // A separate TotpState unlocked with the same password, so the labels come from the file on disk
  // and not from the store the change used.
  TotpState other;
  if (!unlock_totp(dir, other, SecretString(std::string_view("pw")))) return {"(does not open)"};
  return labels_of(other);
}

struct TotpAdd {
  TotpAdd() {
    std::vector<TotpEntry> entries;
    entries.push_back(test::make_entry("a"));
    EXPECT_TRUE(save_totp_file(dir / "totp.keldra", test::make_store("pw", std::move(entries))));
    EXPECT_TRUE(unlock_totp(dir.path(), state, SecretString(std::string_view("pw"))));
    // Taken after the unlock, so expect_before compares against the file as the open store left
    // it.
    before = test::read_file(dir / "totp.keldra");
  }
  bool change() {
    return add_totp(dir.path(), state, TotpInput{"second", "issuer", SecretString(test::kRfcKey), 6, 30})
        .has_value();
  }
  // A failed add must leave both the file and the open store with only the first entry, which was
  // made from "a" and lists as "label a".
  void expect_before() {
    EXPECT_EQ(test::read_file(dir / "totp.keldra"), before);
    EXPECT_EQ(labels_of(state), std::vector<std::string>{"label a"});
  }
  // Reopening the file separately shows that the second entry reached the disk, not only memory.
  void expect_after() {
    const std::vector<std::string> both{"label a", "second"};
    EXPECT_EQ(labels_of(state), both);
    EXPECT_EQ(labels_on_disk(dir.path()), both);
  }
  // The store's lock file stays by design.
  std::vector<std::string> settled_names() { return {"totp.keldra", "totp.keldra.lock"}; }
  fs::path root() { return dir.path(); }

  test::TempDir dir;
  TotpState state;
  std::string before;
};

struct TotpMigration {
  TotpMigration() { fs::copy_file(fixture, dir / "totp.keldra"); }
  bool change() { return unlock_totp(dir.path(), state, SecretString(std::string_view("correct horse"))).has_value(); }
  void expect_before() {
    // A failed migration must leave the version-1 bytes untouched and the store locked, so an
    // unlock whose rewrite fails has to report failure.
    EXPECT_EQ(test::read_file(dir / "totp.keldra"), test::read_file(fixture));
    EXPECT_FALSE(totp_is_unlocked(state));
  }
  void expect_after() {
    // A successful unlock has rewritten the file as version 2, and the store holds the fixture's
    // three entries.
    EXPECT_EQ(read_totp_version(as_bytes(test::read_file(dir / "totp.keldra"))), 2u);
    EXPECT_EQ(labels_of(state), (std::vector<std::string>{"rfc", "wide", "\xc3\xa9t\xc3\xa9"}));
  }
  std::vector<std::string> settled_names() { return {"totp.keldra", "totp.keldra.lock"}; }
  fs::path root() { return dir.path(); }

  const fs::path fixture = fs::path(KELDRA_TOTP_FIXTURES) / "v1-totp.keldra";
  test::TempDir dir;
  TotpState state;
};

TEST(TotpSaves, AChangeOfTheOpenStoreSurvivesEveryFailedStep) { test::expect_every_step_survives<TotpAdd>(); }
TEST(TotpSaves, MigrationSurvivesEveryFailedStep) { test::expect_every_step_survives<TotpMigration>(); }
TEST(TotpSaves, NothingAtTheTempNameBlocksASave) { test::expect_plants_never_block<TotpAdd>({{"totp.keldra.tmp"}}); }

}  // namespace
}  // namespace keldra
