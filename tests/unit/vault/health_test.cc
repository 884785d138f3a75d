/*
 * Checks the password-health helpers: the strength estimate, the list of entries worth checking,
 * weak and duplicate detection, and the age filter. Each vault is built by hand with `entry`.
 * `check_candidates` comes first, and its output feeds `weak_entries` or `duplicate_groups`.
 * `old_entries` takes the vault directly, with an explicit month count and clock, so every age
 * case is fixed.
 */
#include "vault/health.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace keldra {
namespace {

// Builds a login entry whose name is "name-" plus the id, so tests can tell that names travel with
// their ids. A timestamp of 0 means the time is not set.
Entry entry(std::string id, std::string_view password, std::int64_t modified = 0, std::int64_t pw_modified = 0) {
  Entry e;
  e.id = std::move(id);
  // Reads `e.id`, not `id`, because `id` has already been moved from on the line above.
  e.name = SecretString(std::string_view("name-" + e.id));
  e.password = SecretString(password);
  e.kind = "login";
  e.modified = modified;
  e.password_modified = pw_modified;
  return e;
}

// Keeps the ids in their given order, so the assertions check order as well as membership.
std::vector<std::string> ids(const std::vector<EntryRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.id);
  return out;
}

TEST(IsWeakPassword, Strength) {
  struct Case {
    std::string_view password;
    bool weak;
  };
  // Weak means fewer than eight characters, or length times log2 of the alphabet size below 40
  // bits. For example, 12 digits give 12 × 3.32 = 39.9 bits and fail, while 32^8 gives exactly
  // 40.0 and passes, so the limit is strict. Characters are counted as code points, not bytes. The
  // key emoji plus seven lowercase letters is 8 × log2(58) ≈ 46.9 bits.
  const Case cases[] = {
      {"abcdefgh", true},                          // 26^8: 37.6 bits
      {"abcdefghi", false},                        // 42.3
      {"123456789012", true},                      // 10^12: 39.9
      {"1234567890123", false},                    // 43.2
      {"aB3dE6gH", false},                         // 62^8: 47.6
      {"aB3$eF7", true},                           // seven characters, whatever they are
      {"!@#$%^&*", false},                         // 32^8: exactly 40.0
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},  // four characters although eight bytes
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},  // eight of the 32-class
      {"\xF0\x9F\x94\x91" "abcdefg", false},       // 26 + 32 over eight characters
  };
  // Streams the password so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(is_weak_password(c.password), c.weak) << c.password;
}

// Mixes shared passwords, empty passwords, a tombstone (e), a note (f) that shares c's password,
// and a variant of it that differs only in case (g).
VaultData sample_vault() {
  VaultData d;
  d.entries.push_back(entry("a", "short"));
  d.entries.push_back(entry("b", ""));
  d.entries.push_back(entry("c", "Same-Password-1"));
  d.entries.push_back(entry("d", "short"));
  Entry gone = entry("e", "short");
  gone.deleted = true;
  d.entries.push_back(std::move(gone));
  Entry note = entry("f", "Same-Password-1");
  note.kind = "note";
  d.entries.push_back(std::move(note));
  d.entries.push_back(entry("g", "same-password-1"));
  d.entries.push_back(entry("h", "short"));
  d.entries.push_back(entry("i", ""));
  return d;
}

TEST(HealthChecks, CandidatesSkipTombstonesOnly) {
  // Only the deleted entry e is dropped; notes and empty passwords stay candidates.
  auto candidates = check_candidates(sample_vault());
  std::vector<std::string> got;
  for (const auto& c : candidates) got.push_back(c.id);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "f", "g", "h", "i"}));
  // Index 4 is f, because removing e shifts every later entry down by one.
  EXPECT_EQ(candidates[4].name, std::string_view("name-f"));
  EXPECT_EQ(candidates[4].password, std::string_view("Same-Password-1"));
}

TEST(HealthChecks, WeakSkipsEmptyAndKeepsOrder) {
  auto weak = weak_entries(check_candidates(sample_vault()));
  // Entries b and i have empty passwords and are skipped rather than counted as weak; c and g are
  // long enough to pass.
  EXPECT_EQ(ids(weak), (std::vector<std::string>{"a", "d", "h"}));
  EXPECT_EQ(weak[0].name, std::string_view("name-a"));
}

TEST(HealthChecks, DuplicatesGroupExactBytes) {
  // Passwords must match byte for byte to share a group; groups come out in the order their first
  // member appears.
  auto groups = duplicate_groups(check_candidates(sample_vault()));
  ASSERT_EQ(groups.size(), 2u);
  // Three uses of "short" (the tombstone left out), the note with its twin;
  // empty passwords and the case variant form no group.
  EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"a", "d", "h"}));
  EXPECT_EQ(ids(groups[1]), (std::vector<std::string>{"c", "f"}));
  // An empty candidate list gives no groups.
  EXPECT_TRUE(duplicate_groups({}).empty());
}

TEST(HealthChecks, OldPasswords) {
  constexpr std::int64_t kNow = 1'700'000'000;
  // One month is 30 × 86,400 = 2,592,000 seconds.
  constexpr std::int64_t kMonth = 2'592'000;
  VaultData d;
  // Exactly one month old is not yet old, so the comparison is strict.
  d.entries.push_back(entry("exact", "p", 0, kNow - kMonth));          // not older than the limit
  d.entries.push_back(entry("older", "p", 0, kNow - kMonth - 1));      // one second past it
  // A zero password_modified falls back to modified.
  d.entries.push_back(entry("by-modified", "p", kNow - 2 * kMonth));   // password_modified 0
  // A non-zero password_modified wins even when modified is far older.
  d.entries.push_back(entry("pw-wins", "p", kNow - 9 * kMonth, kNow)); // recent password change
  // With neither time set, the entry is never reported.
  d.entries.push_back(entry("no-time", "p", 0, 0));
  // A change dated in the future counts as recent.
  d.entries.push_back(entry("future", "p", 0, kNow + 5 * kMonth));
  // An empty password is not reported, even with an old time.
  d.entries.push_back(entry("empty", "", 0, 1));
  Entry gone = entry("gone", "p", 0, 1);
  gone.deleted = true;
  d.entries.push_back(std::move(gone));

  EXPECT_EQ(ids(old_entries(d, 1, kNow)), (std::vector<std::string>{"older", "by-modified"}));
  // With a two-month limit, by-modified sits exactly at 2 × kMonth and is not older, so nothing is
  // left.
  EXPECT_EQ(ids(old_entries(d, 2, kNow)), (std::vector<std::string>{}));
  // Zero or negative months disable the check.
  EXPECT_TRUE(old_entries(d, 0, kNow).empty());
  EXPECT_TRUE(old_entries(d, -3, kNow).empty());
  // The largest month count must also report nothing; converting it to seconds must not wrap round
  // to a small limit.
  EXPECT_TRUE(old_entries(d, std::numeric_limits<std::int64_t>::max(), kNow).empty());
  // With the clock before 1970 (read as 0) nothing is old.
  EXPECT_TRUE(old_entries(d, 1, 0).empty());
}

}  // namespace
}  // namespace keldra
