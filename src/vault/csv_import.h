#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "vault/entries.h"

namespace keldra {

// What a column of an exported file holds, known from its header cell.
enum class CsvColumn : std::uint8_t { Title, Username, Password, Url, Notes, Group };

// The kind named by a header cell after trimming white space and full
// lower-casing, or nothing. Exact names only: no prefixes or plurals.
std::optional<CsvColumn> csv_column_kind(std::string_view header_cell);

// One import adds at most this many entries.
inline constexpr std::size_t kCsvMaxEntries = 50'000;

enum class CsvImportError : std::uint8_t {
  TooLarge,  // over the entry cap (the command also uses it for the file read)
  Invalid,   // the header is not UTF-8 or names no known column
  Empty,     // no row gave an entry
};

// "e.csvTooLarge", "e.csvInvalid", "e.csvEmpty".
std::string csv_import_error_code(CsvImportError e);

// Reads a whole export: the first record is the header, every later record
// that is UTF-8 and holds a title, user name, password, url or note becomes
// a new entry, in file order: name (trimmed title, else user name, else
// url, else "Import"), user name, password and note as read, url and group
// trimmed, kind "note" for a row with notes but no user name or password.
// Rows that are not UTF-8 are skipped.
std::expected<std::vector<EntryInput>, CsvImportError> csv_entries(std::span<const std::uint8_t> bytes);

}  // namespace keldra
