/*
 * Tests the desktop-entry autostart file: quoting an argument for the Exec key, escaping that
 * value for the file, deciding from the file text whether autostart is on, and XdgAutostart
 * enabling and disabling it inside a folder. Quoting comes first and string escaping second, so
 * each backslash is doubled twice. is_enabled reads the file back, so an entry that the desktop
 * switched off counts as off.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace keldra {
namespace {

TEST(DesktopExecTest, QuotesReservedCharacters) {
  // Plain arguments stay bare. A space or any of the characters shown forces double quotes, and
  // inside them a quote, dollar, backtick or backslash gets a backslash. A percent sign is doubled
  // instead, and an empty argument becomes a pair of empty quotes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/usr/bin/keldra", "/usr/bin/keldra"},
      {"--startup", "--startup"},
      {"/opt/My Apps/keldra", "\"/opt/My Apps/keldra\""},
      {"/a\"b", "\"/a\\\"b\""},
      {"/a$b`c", "\"/a\\$b\\`c\""},
      {"/a\\b", "\"/a\\\\b\""},
      {"/a'b", "\"/a'b\""},
      {"/a;b&c|d", "\"/a;b&c|d\""},
      {"/100%", "/100%%"},  // a field code otherwise
      {"", "\"\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(desktop_exec_quote(arg), quoted) << arg;
}

TEST(DesktopExecTest, EntryEscapesTheQuotedValue) {
  // A literal backslash ends up as four in the file.
  const std::string entry = autostart_entry("/opt/a\\b c/keldra", {"--startup"});
  // Quoting turns the one backslash into two, and escaping the value doubles each of those again.
  EXPECT_NE(entry.find("\nExec=\"/opt/a\\\\\\\\b c/keldra\" --startup\n"), std::string::npos) << entry;
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n"));
  EXPECT_NE(entry.find("\nHidden=false\n"), std::string::npos);
  EXPECT_NE(entry.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
  // A newline and a tab are written as \n and \t.
  EXPECT_EQ(desktop_string_escape("a\nb\tc"), "a\\nb\\tc");
}

TEST(DesktopExecTest, EnabledUnlessHiddenOrSwitchedOff) {
  // Only keys in the [Desktop Entry] group count, spaces around = are allowed, comment lines are
  // skipped, and a missing key means enabled.
  const std::pair<std::string_view, bool> cases[] = {
      {"[Desktop Entry]\nExec=k\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nExec=k\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n", false},
      {"[Desktop Entry]\nExec=k\n[Desktop Action x]\nHidden=true\n", true},  // another group
      {"# Hidden=true\n[Desktop Entry]\n", true},
  };
  for (const auto& [text, enabled] : cases) EXPECT_EQ(autostart_entry_enabled(text), enabled) << text;
}

TEST(XdgAutostartTest, EnableQueryDisable) {
  test::TempDir dir;
  XdgAutostart autostart(dir / "autostart", "/usr/bin/keldra", {"--startup"});
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable().has_value());  // nothing to remove is fine
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(autostart.is_enabled(), true);
  // The path has no reserved characters, so it is written bare.
  EXPECT_NE(test::read_file(autostart.entry_path()).find("Exec=/usr/bin/keldra --startup\n"), std::string::npos);
  // The desktop's own switch turns it off without removing the file.
  test::write_file(autostart.entry_path(), "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n");
  EXPECT_EQ(autostart.is_enabled(), false);
  // enable rewrites an entry that the desktop switched off.
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(XdgAutostartTest, FailuresAreReported) {
  test::TempDir dir;
  // A plain file where the folder should be makes enable fail with ServiceError::Failed, and
  // autostart stays off.
  test::write_file(dir / "autostart", "a file where the folder should be");
  XdgAutostart autostart(dir / "autostart", "/usr/bin/keldra", {"--startup"});
  EXPECT_EQ(autostart.enable().error(), ServiceError::Failed);
  EXPECT_EQ(autostart.is_enabled(), false);
}

}  // namespace
}  // namespace keldra
