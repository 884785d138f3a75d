// Exports of other password managers, written from their documented headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "vault/csv_import.h"

namespace keldra {
namespace {

// A plain-string copy of an imported entry. It lets whole expected vectors compare with == and
// print readably when a test fails.
struct Imported {
  std::string name, username, password, url, note, group, kind;
  friend bool operator==(const Imported&, const Imported&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Imported& e) {
    return os << "{" << e.name << "|" << e.username << "|" << e.password << "|" << e.url << "|" << e.note << "|"
              << e.group << "|" << e.kind << "}";
  }
};

// An import error is passed on unchanged. Otherwise each entry's text fields are copied out of
// their secret strings in import order.
std::expected<std::vector<Imported>, CsvImportError> import_text(std::string_view text) {
  auto entries = csv_entries(as_bytes(text));
  if (!entries) return std::unexpected(entries.error());
  std::vector<Imported> out;
  for (const auto& e : *entries) {
    out.push_back({std::string(e.name.view()), std::string(e.username.view()), std::string(e.password.view()),
                   std::string(e.url.view()), std::string(e.note.view()), std::string(e.group.view()), e.kind});
  }
  return out;
}

// KELDRA_CSV_FIXTURES is a directory path the build supplies. Each test reads one export file from
// it.
std::expected<std::vector<Imported>, CsvImportError> import_fixture(const std::string& name) {
  return import_text(test::read_file(std::filesystem::path(KELDRA_CSV_FIXTURES) / name));
}

// Holds a comma and a quote, so each export must quote this cell. Every peer test expects it back
// intact.
const std::string kForumPw = "p@ss,w\"rd";

// Chat has no password, yet stays a login; Home wifi, with only a note and a folder, becomes a
// note.
TEST(CsvPeers, Bitwarden) {
  const std::vector<Imported> expected = {
      {"Forum", "me@example.org", kForumPw, "https://forum.example.org/login", "", "Social", "login"},
      {"Bank", "jdoe", "Hunter2!", "https://bank.example/", "Security question: pet\nAnswer: Rex", "", "login"},
      {"Home wifi", "", "", "", "SSID home, key abc123", "Personal", "note"},
      {"Chat", "me@example.org", "", "https://chat.example.net", "", "Social", "login"},
  };
  EXPECT_EQ(import_fixture("bitwarden.csv"), expected);
}

// The name column holds the site's host. Notes may span lines inside a quoted cell.
TEST(CsvPeers, Chrome) {
  const std::vector<Imported> expected = {
      {"forum.example.org", "me@example.org", kForumPw, "https://forum.example.org/login", "", "", "login"},
      {"bank.example", "jdoe", "Hunter2!", "https://bank.example/", "two\nlines", "", "login"},
      {"192.168.1.1", "admin", "admin", "http://192.168.1.1/", "", "", "login"},
  };
  EXPECT_EQ(import_fixture("chrome.csv"), expected);
}

// Each name falls back to the username, or to the URL when there is no username, as the bank row
// shows.
TEST(CsvPeers, FirefoxHasNoTitleColumn) {
  const std::vector<Imported> expected = {
      {"me@example.org", "me@example.org", kForumPw, "https://forum.example.org", "", "", "login"},
      {"https://bank.example", "", "Hunter2!", "https://bank.example", "", "", "login"},
      {"jdoe", "jdoe", "s3cret", "https://intranet.example", "", "", "login"},
  };
  EXPECT_EQ(import_fixture("firefox.csv"), expected);
}

TEST(CsvPeers, LastPass) {
  const std::vector<Imported> expected = {
      {"Forum", "me@example.org", kForumPw, "https://forum.example.org/login", "", "Social", "login"},
      {"Bank", "jdoe", "Hunter2!", "https://bank.example/", "PIN: 1234", "Finance\\Banks", "login"},
      {"Database server", "", "", "http://sn", "NoteType:Server\nHostname:db.example\nUsername:root", "Work", "note"},
  };
  EXPECT_EQ(import_fixture("lastpass.csv"), expected);
}

// Passport has only notes, so it is imported as a note.
TEST(CsvPeers, OnePassword) {
  const std::vector<Imported> expected = {
      {"Forum", "me@example.org", kForumPw, "https://forum.example.org/login", "", "", "login"},
      {"Bank", "jdoe", "Hunter2!", "https://bank.example/", "PIN: 1234", "", "login"},
      {"Passport", "", "", "", "Number: X1234567\nExpires 2031", "", "note"},
  };
  EXPECT_EQ(import_fixture("onepassword.csv"), expected);
}

}  // namespace
}  // namespace keldra
