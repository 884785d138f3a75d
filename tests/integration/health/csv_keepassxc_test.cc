// A real export: keepassxc-cli makes a small database and writes it as CSV,
// which is then imported into an open vault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/import_commands.h"
#include "support/test_support.h"
#include "unit/lib/dialog_support.h"
#include "vault/csv_import.h"

namespace keldra {
namespace {

using test::TempDir;

// SetUp fails every test of this fixture when keepassxc-cli cannot be found on PATH.
class KeePassXcExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v keepassxc-cli >/dev/null 2>&1"), 0) << "keepassxc-cli is missing (scripts/deps.sh)";
  }

  // Runs keepassxc-cli with the database password (and any further prompt
  // answers) on its standard input.
  int cli(const std::string& args, const std::string& input = "db-pw\n") {
    // Runs in the temporary directory, with HOME and the XDG folders inside it and Qt offscreen.
    // The input sits inside shell single quotes, so it must not contain one. Output is appended to
    // cli.out and cli.err across all calls.
    const std::string cmd = "cd '" + dir_.path().string() + "' && printf '%s' '" + input +
                            "' | env QT_QPA_PLATFORM=offscreen HOME=. XDG_CONFIG_HOME=./config XDG_CACHE_HOME=./cache "
                            "keepassxc-cli " + args + " >>cli.out 2>>cli.err";
    return std::system(cmd.c_str());
  }
  // Since cli.out accumulates, this returns everything written to it so far, and relies on the
  // earlier quiet commands writing nothing there.
  std::string exported() {
    EXPECT_EQ(cli("export -q --format csv db.kdbx"), 0);
    return test::read_file(dir_.path() / "cli.out");
  }

  TempDir dir_;
};

TEST_F(KeePassXcExport, ImportsWhatTheUserKept) {
  // With -p, db-create asks for the new password twice, hence two lines.
  ASSERT_EQ(cli("db-create -q -p db.kdbx", "db-pw\ndb-pw\n"), 0);
  ASSERT_EQ(cli("mkdir -q db.kdbx Work"), 0);
  ASSERT_EQ(cli("add -q -u me@example.org --url https://mail.example -p db.kdbx Work/Mail",
                "db-pw\nse,cr\"et\n"), 0);
  ASSERT_EQ(cli("add -q --notes 'line one\nline two' db.kdbx 'Just a note'"), 0);
  ASSERT_EQ(cli("add -q -u root --url 'ssh://db.example' -p db.kdbx 'Database'", "db-pw\nr00t-pw\n"), 0);
  test::write_file(dir_.path() / "export.csv", exported());

  // Tiny KDF costs keep vault creation fast in a test.
  const KdfCostTable small{.normal = {64, 1, 1}, .fort = {64, 1, 1}, .parano = {64, 1, 1}, .recovery = {64, 1, 1}};
  ScopedKdfCosts costs(small);
  FixedAppDirs dirs(dir_.path() / "data");
  VaultState state;
  ASSERT_TRUE(create_vault(dirs, state, SecretString(std::string_view("pw")), "normal", false).has_value());
  test::ScriptedDialogs dialogs;
  auto added = import_csv(dirs, state, dialogs.next(dir_.path() / "export.csv"));
  ASSERT_TRUE(added.has_value()) << added.error() << test::read_file(dir_.path() / "cli.err");
  // The three added entries: Mail, the note and Database.
  EXPECT_EQ(*added, 3u);

  // Root entries come first in its exports, then those of sub-groups.
  const auto entries = state.list_entries().value();
  const EntrySummary* mail = nullptr;
  const EntrySummary* note = nullptr;
  for (const auto& e : entries) {
    if (e.name == std::string_view("Mail")) mail = &e;
    if (e.name == std::string_view("Just a note")) note = &e;
  }
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->username, std::string_view("me@example.org"));
  EXPECT_EQ(reveal_password(state, mail->id).value(), std::string_view("se,cr\"et"));
  EXPECT_EQ(mail->url, std::string_view("https://mail.example"));
  EXPECT_EQ(mail->kind, "login");
  ASSERT_NE(note, nullptr);
  // Its groups are paths from the root group; root entries come first.
  const std::string root(note->group.view());
  EXPECT_FALSE(root.empty());
  EXPECT_EQ(mail->group, std::string_view(root + "/Work"));
  EXPECT_EQ(state.list_groups().value(), (std::vector<std::string>{root, root + "/Work"}));
  EXPECT_EQ(note->note, std::string_view("line one\nline two"));
  EXPECT_EQ(note->kind, "note");
}

TEST_F(KeePassXcExport, EmptyDatabaseHasNothingToImport) {
  ASSERT_EQ(cli("db-create -q -p db.kdbx", "db-pw\ndb-pw\n"), 0);
  // An export of a database with no entries must be rejected as CsvImportError::Empty.
  auto entries = csv_entries(as_bytes(exported()));
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error(), CsvImportError::Empty);
}

}  // namespace
}  // namespace keldra
