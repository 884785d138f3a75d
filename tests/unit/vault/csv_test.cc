/*
 * Covers the CSV import path at three levels. CsvReader splits bytes into records. csv_column_kind
 * maps header cells to columns. csv_entries turns rows into entries, with an entry cap and
 * distinct errors. read_all and import_text flatten results to plain strings so expected tables
 * compare directly.
 */
#include "vault/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vault/csv_import.h"

namespace keldra {
namespace {

// Records as plain strings; a record that is not UTF-8 shows as {"<bad>"}.
std::vector<std::vector<std::string>> read_all(std::string_view text) {
  CsvReader reader(as_bytes(text));
  std::vector<std::vector<std::string>> out;
  // next() gives an empty optional at the end of input. A present record may still hold an error,
  // which read_all marks with "<bad>" and then moves past.
  while (auto record = reader.next()) {
    if (!record->has_value()) {
      out.push_back({"<bad>"});
      continue;
    }
    auto& row = out.emplace_back();
    for (const auto& cell : **record) row.emplace_back(cell.view());
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

struct ReaderCase {
  const char* what;
  std::string_view input;
  Rows expected;
};

// Empty lines give no record, but one empty quoted cell does ("\"\"" gives {""}), and a lone comma
// gives two empty cells. In "\"x\"y\"z" only the first pair of quotes quotes; the later quote is
// an ordinary character.
TEST(CsvReader, Rules) {
  const ReaderCase cases[] = {
      {"CR, LF and CR LF end records", "a,b\r\nc,d\ne,f\rg", {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g"}}},
      {"empty lines give no record", "\n\r\na\n\n\r\n\rb\n\n", {{"a"}, {"b"}}},
      {"quoted comma, line break and doubled quote",
       "\"x,y\",\"he said \"\"hi\"\"\",\"l1\r\nl2\"",
       {{"x,y", "he said \"hi\"", "l1\r\nl2"}}},
      {"a lone doubled quote is one quote", "\"\"\"\"", {{"\""}}},
      {"quote inside an unquoted cell is ordinary", "ab\"c,d\"", {{"ab\"c", "d\""}}},
      {"text after a closing quote continues the cell", "\"ab\"cd,\"x\"y\"z", {{"abcd", "xy\"z"}}},
      {"an open quote runs to the end", "a,\"bc\nde,f", {{"a", "bc\nde,f"}}},
      {"ragged records", "h1,h2\n1\n1,2,3", {{"h1", "h2"}, {"1"}, {"1", "2", "3"}}},
      {"no trimming", " a , b \t", {{" a ", " b \t"}}},
      {"empty cells", "a,,\n\"\"\n,", {{"a", "", ""}, {""}, {"", ""}}},
      {"a leading byte-order mark is dropped", "\xEF\xBB\xBFtitle,x", {{"title", "x"}}},
      {"a later byte-order mark is kept", "a\n\xEF\xBB\xBF" "b", {{"a"}, {"\xEF\xBB\xBF" "b"}}},
      {"bad UTF-8 spoils only its record", "a\n\xFF,b\n\"c\xC3\"\nd\xC3\xA9", {{"a"}, {"<bad>"}, {"<bad>"}, {"d\xC3\xA9"}}},
      {"nothing", "", {}},
      {"a byte-order mark alone", "\xEF\xBB\xBF", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.input), c.expected) << c.what;
}

// Matching is on the whole trimmed, lower-cased cell. So "Login_URI" is Url but "login uri" is
// not, and "passwords", "url2" and "user name" match nothing. "extra" counts as Notes.
TEST(CsvColumnKind, NamesAfterTrimAndLowerCase) {
  struct Case {
    std::string_view cell;
    std::optional<CsvColumn> kind;
  };
  const Case cases[] = {
      {"name", CsvColumn::Title},          {"Item Name", CsvColumn::Title},
      {"ENTRY NAME", CsvColumn::Title},    {"  PassWord  ", CsvColumn::Password},
      {"E-Mail", CsvColumn::Username},     {"login_username", CsvColumn::Username},
      {"Login_URI", CsvColumn::Url},       {"Web Site", CsvColumn::Url},
      {"\xC2\xA0notes\t", CsvColumn::Notes}, {"extra", CsvColumn::Notes},
      {"Collections", CsvColumn::Group},   {"grouping", CsvColumn::Group},
      {"login uri", std::nullopt},         {"e-mail address", std::nullopt},
      {"url2", std::nullopt},              {"passwords", std::nullopt},
      {"", std::nullopt},                  {"user name", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_column_kind(c.cell), c.kind) << c.cell;
}

// Header cells are lower-cased many at a time; each must still come out as
// it would alone, whichever batch it falls in.
TEST(CsvEntries, LongHeaders) {
  // The 40,000 filler cells X0 to X9 match no column. This pushes the four real header cells into
  // later lower-casing batches.
  std::string header, row;
  for (int i = 0; i < 40'000; ++i) {
    header += "X" + std::to_string(i % 10) + ",";
    row += ",";
  }
  header += "Lin\u212A,\u03A3name, E-MAIL ,passwords\n";  // a Kelvin sign lower-cases to k
  row += "https://a,b,me,pw\n";
  auto got = csv_entries(as_bytes(header + row));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].name, std::string_view("me"));
  EXPECT_EQ((*got)[0].url, std::string_view("https://a"));
  EXPECT_EQ((*got)[0].username, std::string_view("me"));
  EXPECT_TRUE((*got)[0].password.empty());
}

// The same flattening as in the peer tests, so whole expected vectors compare at once.
struct Imported {
  std::string name, username, password, url, note, group, kind;
  friend bool operator==(const Imported&, const Imported&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Imported& e) {
    return os << "{" << e.name << "|" << e.username << "|" << e.password << "|" << e.url << "|" << e.note << "|"
              << e.group << "|" << e.kind << "}";
  }
};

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

// Both email and username map to Username, and the email cell wins when both are filled. Title,
// URL and group are trimmed, but the username is not ("  me@x " stays). A name falls back to the
// username, then to the URL, then to "Import". Of the 12 data rows, the group-only row and the
// non-UTF-8 row are skipped, which leaves 10 entries.
TEST(CsvEntries, RowsBecomeEntries) {
  const std::string_view csv =
      "Title,email,username,password,url,notes,folder,ignored\n"
      "Mail,  me@x ,,pw1, https://mail.example/ ,,  Work ,zzz\n"  // title trimmed, url trimmed, group trimmed
      ",,bob,pw2,,,,\n"                                             // name from the username
      ",me@y,bob,,,,\n"                                             // the email column wins
      "   ,,,,,,\n"                                                 // a title of spaces counts as content
      ",,,,  https://only.example ,,\n"                             // name from the url, trimmed
      ",,,,,a note,Notes\n"                                         // notes only: a note
      ",,,pw3,,with pw\n"                                           // notes and a password: a login
      ",,,,,,Lonely\n"                                              // group alone: skipped
      "\xFF" "bad,,,pw,,,\n"                                        // not UTF-8: skipped
      "Short\n"                                                     // short row
      "Long,,,,,,,,extra,cells\n"                                   // cells past the header ignored
      ",   ,,,,,\n";                                                // username of spaces: empty name
  auto got = import_text(csv);
  ASSERT_TRUE(got.has_value());
  // A row with notes but no password becomes a note. Any password, or only a title, makes a login.
  // Cells missing from a short row are empty.
  const std::vector<Imported> expected = {
      {"Mail", "  me@x ", "pw1", "https://mail.example/", "", "Work", "login"},
      {"bob", "bob", "pw2", "", "", "", "login"},
      {"me@y", "me@y", "", "", "", "", "login"},
      {"Import", "", "", "", "", "", "login"},
      {"https://only.example", "", "", "https://only.example", "", "", "login"},
      {"Import", "", "", "", "a note", "Notes", "note"},
      {"Import", "", "pw3", "", "with pw", "", "login"},
      {"Short", "", "", "", "", "", "login"},
      {"Long", "", "", "", "", "", "login"},
      {"", "   ", "", "", "", "", "login"},
  };
  EXPECT_EQ(*got, expected);
}

TEST(CsvEntries, Failures) {
  struct Case {
    const char* what;
    std::string_view text;
    CsvImportError error;
  };
  // Invalid means the header itself is unusable: absent, unrecognised or not UTF-8. Empty means
  // the header was fine but no row survived.
  const Case cases[] = {
      {"empty file", "", CsvImportError::Invalid},
      {"unknown header names", "login uri,e-mail address\nx,y\n", CsvImportError::Invalid},
      {"header not UTF-8", "name,pass\xFF\nx,y\n", CsvImportError::Invalid},
      {"header only", "name,password\r\n", CsvImportError::Empty},
      {"no usable row", "name,password,group\n,,G\n\xFF,x\n", CsvImportError::Empty},
  };
  for (const auto& c : cases) {
    auto got = csv_entries(as_bytes(c.text));
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
  // Each error maps to the message key the user interface shows.
  EXPECT_EQ(csv_import_error_code(CsvImportError::TooLarge), "e.csvTooLarge");
  EXPECT_EQ(csv_import_error_code(CsvImportError::Invalid), "e.csvInvalid");
  EXPECT_EQ(csv_import_error_code(CsvImportError::Empty), "e.csvEmpty");
}

TEST(CsvEntries, EntryCap) {
  std::string csv = "name\n";
  // Exactly kCsvMaxEntries rows named n0 upwards. The last expected name, n49999, shows the cap is
  // 50,000.
  for (std::size_t i = 0; i < kCsvMaxEntries; ++i) csv += "n" + std::to_string(i) + "\n";
  auto full = csv_entries(as_bytes(csv));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->size(), kCsvMaxEntries);
  EXPECT_EQ(full->back().name, std::string_view("n49999"));

  // Any further record fails the whole import, even one that would be skipped.
  for (std::string_view extra : {"\"\"\n", "\xFF\n", "more\n"}) {
    // The extra record is either an empty quoted cell, bad UTF-8 or a plain name. All three must
    // give TooLarge, so the cap counts records read, not entries kept.
    auto over = csv_entries(as_bytes(csv + std::string(extra)));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), CsvImportError::TooLarge);
  }
}

}  // namespace
}  // namespace keldra
