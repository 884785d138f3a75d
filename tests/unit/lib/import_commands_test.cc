/*
 * Covers CSV import through a scripted file dialog. Each import answers with its count of new
 * rows. The imported entries and groups are checked as the list shows them, and again after a lock
 * and unlock. Each failure gives its code and leaves the vault unchanged, including a save that
 * fails or that would make a file too large to unlock. The vault must be open both before the
 * dialog and after it.
 */
#include "lib/import_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/vault_commands.h"
#include "support/test_support.h"
#include "unit/lib/dialog_support.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::code_of;
using test::kCancelled;
using test::kNotAPath;
using test::TempDir;
using test::write_file;

constexpr KdfCostTable kSmall{.normal = {64, 1, 1}, .fort = {64, 1, 1}, .parano = {64, 1, 1}, .recovery = {64, 1, 1}};

// KELDRA_CSV_FIXTURES is a path macro from the build; each peer export is read from that folder by
// file name.
fs::path peer_file(const std::string& name) { return fs::path(KELDRA_CSV_FIXTURES) / name; }

// An entry as the user sees it in the list.
std::string shown(const EntrySummary& e) {
  return std::string(e.name.view()) + "|" + std::string(e.username.view()) + "|" + std::string(e.url.view()) + "|" +
         std::string(e.group.view()) + "|" + e.kind;
}

class ImportCsv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_vault(dirs, state, SecretString(std::string_view("pw")), "normal", false).has_value());
  }

  // Follows the order of list_entries, which the expected lists rely on.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    const auto list = state.list_entries().value();
    for (const auto& e : list) out.push_back(shown(e));
    return out;
  }

  TempDir dir;
  FixedAppDirs dirs{dir.path()};
  ScopedKdfCosts costs{kSmall};
  VaultState state;
  // Each next() queues the answer for the next dialog. shown records every dialog that opened,
  // with its kind and filter.
  test::ScriptedDialogs dialogs;
};

TEST_F(ImportCsv, PeerExportsLandInTheVaultAsTheUserKeptThem) {
  const struct {
    const char* file;
    std::uint64_t count;
  } peers[] = {{"bitwarden.csv", 4}, {"chrome.csv", 3}, {"firefox.csv", 3}, {"lastpass.csv", 3},
               {"onepassword.csv", 3}};
  // The counts add up to 16, one per expected row below; the file name is printed when a count
  // differs.
  for (const auto& p : peers) EXPECT_EQ(import_csv(dirs, state, dialogs.next(peer_file(p.file))), p.count) << p.file;
  // Only the first dialog is inspected: an open dialog filtered to .csv.
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.shown[0].kind, "open");
  EXPECT_EQ(dialogs.shown[0].filter.name, "CSV");
  EXPECT_EQ(dialogs.shown[0].filter.extensions, std::vector<std::string>{"csv"});

  const std::vector<std::string> expected = {
      // Bitwarden: folders become groups, secure notes stay notes.
      "Forum|me@example.org|https://forum.example.org/login|Social|login",
      "Bank|jdoe|https://bank.example/||login",
      "Home wifi|||Personal|note",
      "Chat|me@example.org|https://chat.example.net|Social|login",
      // Chrome
      "forum.example.org|me@example.org|https://forum.example.org/login||login",
      "bank.example|jdoe|https://bank.example/||login",
      "192.168.1.1|admin|http://192.168.1.1/||login",
      // Firefox has no title: the user name, else the address, names the entry.
      "me@example.org|me@example.org|https://forum.example.org||login",
      "https://bank.example||https://bank.example||login",
      "jdoe|jdoe|https://intranet.example||login",
      // LastPass
      "Forum|me@example.org|https://forum.example.org/login|Social|login",
      "Bank|jdoe|https://bank.example/|Finance\\Banks|login",
      "Database server||http://sn|Work|note",
      // 1Password
      "Forum|me@example.org|https://forum.example.org/login||login",
      "Bank|jdoe|https://bank.example/||login",
      "Passport||||note",
  };
  // Rows keep the order of their files and of their lines within each file.
  EXPECT_EQ(listed(), expected);
  // Groups come in the order they were first seen, and "Social" is listed once although two files
  // use it. A backslash name stays one group.
  EXPECT_EQ(state.list_groups().value(), (std::vector<std::string>{"Social", "Personal", "Finance\\Banks", "Work"}));

  // What was saved opens again with the same entries, secrets included.
  const auto entries = state.list_entries().value();
  // The id is taken before locking and still names the same entry after the unlock.
  lock_vault(state);
  ASSERT_TRUE(unlock_vault(dirs, state, SecretString(std::string_view("pw"))).has_value());
  EXPECT_EQ(listed(), expected);
  // The comma and the quote inside the password survive both the CSV quoting and the save.
  EXPECT_EQ(reveal_password(state, entries[0].id).value(), std::string_view("p@ss,w\"rd"));
  EXPECT_EQ(state.list_entries().value()[1].note, std::string_view("Security question: pet\nAnswer: Rex"));
}

TEST_F(ImportCsv, FailuresChangeNothing) {
  const fs::path at_cap = dir / "at_cap.csv";
  const fs::path over_cap = dir / "over_cap.csv";
  const std::string head = "name,notes\nbig,";
  // head is 15 bytes ("name,notes\n" plus "big,"), so at_cap is exactly kCsvReadLimit bytes long
  // and over_cap is one byte longer.
  std::string big = head + std::string(kCsvReadLimit - head.size(), 'x');
  write_file(at_cap, big);
  write_file(over_cap, big + "x");
  write_file(dir / "empty.csv", "");
  write_file(dir / "unknown.csv", "login uri,e-mail address\nx,y\n");
  write_file(dir / "header_only.csv", "name,password\n");
  // A folder with a .csv name, so that reading it fails in the same way as reading a missing file.
  fs::create_directory(dir / "folder.csv");

  const struct {
    const char* what;
    test::DialogAnswer answer;
    std::string code;
  } cases[] = {
      {"not a local path", kNotAPath, "e.internal"},
      {"missing file", dir / "missing.csv", "e.csvTooLarge"},
      {"a folder", dir / "folder.csv", "e.csvTooLarge"},
      {"over 10 MiB", over_cap, "e.csvTooLarge"},
      {"empty file", dir / "empty.csv", "e.csvInvalid"},
      {"no known column", dir / "unknown.csv", "e.csvInvalid"},
      {"no data row", dir / "header_only.csv", "e.csvEmpty"},
  };
  // A missing file and a folder answer the same code as a file over the cap. The file name is
  // printed on a mismatch.
  for (const auto& c : cases) EXPECT_EQ(code_of(import_csv(dirs, state, dialogs.next(c.answer))), c.code) << c.what;
  // A cancelled dialog is no error: it imports nothing and answers 0.
  EXPECT_EQ(import_csv(dirs, state, dialogs.next(kCancelled)), 0u);
  // None of the failures above left a row behind.
  EXPECT_TRUE(listed().empty());

  // A failed save takes the rows out again.
  {
    test::FaultyFileOps faulty;
    // The first rename fails, and so does the save that puts the vault file in place. The scope
    // ends with the block, so later imports use the real file operations.
    faulty.fail(test::FaultyFileOps::Op::Rename, 0);
    ScopedFileOps scope(faulty);
    EXPECT_EQ(code_of(import_csv(dirs, state, dialogs.next(peer_file("chrome.csv")))), "e.internal");
  }
  // The rows were added in memory before the save, and are taken out again when the save fails.
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(state.list_groups().value().empty());

  // Exactly at the cap is fine.
  EXPECT_EQ(import_csv(dirs, state, dialogs.next(at_cap)), 1u);
}

// A save whose file its own unlock would refuse (over 16 MiB) is refused
// before anything is written: the vault keeps its file and its content, and
// still unlocks.
TEST_F(ImportCsv, ASaveTheUnlockCouldNotReadIsRefused) {
  // Three rows from the fixture are the baseline that every later check compares against.
  ASSERT_EQ(import_csv(dirs, state, dialogs.next(peer_file("chrome.csv"))), 3u);
  const std::vector<std::string> before = listed();
  const fs::path vault = dir / "com.dalbek.keldra" / "vault.keldra";
  // The file's bytes are kept so the refused saves can be shown to leave it byte for byte as it
  // was.
  const std::string file = test::read_file(vault);

  // 50,000 ordinary rows: a legal 6 MB file, but a 24 MB vault.
  std::string csv = "name,url,username,password,note\n";
  // Numbers from 100000 to 149999 keep every row distinct and every name six digits long.
  for (int i = 0; i < 50'000; ++i) {
    const std::string n = std::to_string(100'000 + i);
    csv += "Site " + n + ",https://login.site" + n + ".example/account,user" + n + "@example.org,Pw-" + n +
           "-xQ7!vR2$kL9,reset questions on paper\n";
  }
  write_file(dir / "big.csv", csv);
  // One note of 12.6 MB.
  EntryInput huge;
  huge.name = SecretString(std::string_view("huge"));
  // A SecretString of this size is filled with 'x' in place through its iterators.
  huge.note = SecretString(std::size_t{12'600'000});
  std::fill(huge.note.begin(), huge.note.end(), 'x');

  // Both routes into a save are refused: a bulk import and a single add.
  EXPECT_EQ(code_of(import_csv(dirs, state, dialogs.next(dir / "big.csv"))), "e.internal");
  EXPECT_EQ(code_of(add_entry(dirs, state, std::move(huge))), "e.internal");
  EXPECT_EQ(listed(), before);
  // The bytes are compared with == rather than EXPECT_EQ, so a failure does not print megabytes.
  EXPECT_TRUE(test::read_file(vault) == file) << "the file changed";
  lock_vault(state);
  ASSERT_TRUE(unlock_vault(dirs, state, SecretString(std::string_view("pw"))).has_value());
  EXPECT_EQ(listed(), before);
}

TEST_F(ImportCsv, NeedsAnOpenVault) {
  // Locked before: no dialog at all.
  lock_vault(state);
  // none() tells the scripted dialogs that no dialog may open at all.
  EXPECT_EQ(code_of(import_csv(dirs, state, dialogs.none())), "e.locked");

  // Locked while the dialog was open: the file is read, then refused.
  ASSERT_TRUE(unlock_vault(dirs, state, SecretString(std::string_view("pw"))).has_value());
  // The callback locks the vault while the dialog is open; the file is still read, and the import
  // is then refused.
  EXPECT_EQ(code_of(import_csv(dirs, state, dialogs.next(peer_file("chrome.csv"), [&] { lock_vault(state); }))),
            "e.locked");

  state.poison_for_test();
  // The vault is still locked from the step above, so the poisoned state still answers e.locked
  // here and opens no dialog.
  EXPECT_EQ(code_of(import_csv(dirs, state, dialogs.none())), "e.locked");
}

}  // namespace
}  // namespace keldra
