#include "vault/csv_import.h"

#include <array>
#include <utility>

#include "base/unicode.h"
#include "vault/csv.h"

namespace keldra {
namespace {

struct HeaderName {
  std::string_view name;
  CsvColumn kind;
};

constexpr std::array kHeaderNames = {
    HeaderName{"name", CsvColumn::Title},          HeaderName{"title", CsvColumn::Title},
    HeaderName{"account", CsvColumn::Title},       HeaderName{"item name", CsvColumn::Title},
    HeaderName{"entry name", CsvColumn::Title},    HeaderName{"user", CsvColumn::Username},
    HeaderName{"email", CsvColumn::Username},      HeaderName{"e-mail", CsvColumn::Username},
    HeaderName{"username", CsvColumn::Username},   HeaderName{"login name", CsvColumn::Username},
    HeaderName{"login_username", CsvColumn::Username}, HeaderName{"pass", CsvColumn::Password},
    HeaderName{"password", CsvColumn::Password},   HeaderName{"login_password", CsvColumn::Password},
    HeaderName{"url", CsvColumn::Url},             HeaderName{"uri", CsvColumn::Url},
    HeaderName{"urls", CsvColumn::Url},            HeaderName{"link", CsvColumn::Url},
    HeaderName{"website", CsvColumn::Url},         HeaderName{"web site", CsvColumn::Url},
    HeaderName{"login_uri", CsvColumn::Url},       HeaderName{"note", CsvColumn::Notes},
    HeaderName{"notes", CsvColumn::Notes},         HeaderName{"extra", CsvColumn::Notes},
    HeaderName{"comment", CsvColumn::Notes},       HeaderName{"comments", CsvColumn::Notes},
    HeaderName{"group", CsvColumn::Group},         HeaderName{"folder", CsvColumn::Group},
    HeaderName{"grouping", CsvColumn::Group},      HeaderName{"category", CsvColumn::Group},
    HeaderName{"collection", CsvColumn::Group},    HeaderName{"collections", CsvColumn::Group},
};

using ColumnKinds = std::vector<std::optional<CsvColumn>>;
// The six texts of one row, indexed by CsvColumn; views into the record.
using RowValues = std::array<std::string_view, 6>;

std::string_view value_of(const RowValues& v, CsvColumn c) { return v[static_cast<std::size_t>(c)]; }

// For each kind, the first non-empty cell from the left, within the header's
// width.
RowValues row_values(const CsvRecord& record, const ColumnKinds& kinds) {
  RowValues v;
  const std::size_t width = std::min(record.size(), kinds.size());
  for (std::size_t j = 0; j < width; ++j) {
    if (!kinds[j]) continue;
    std::string_view& slot = v[static_cast<std::size_t>(*kinds[j])];
    if (slot.empty()) slot = record[j].view();
  }
  return v;
}

std::string_view entry_name(const RowValues& v) {
  std::string_view title = trim_white_space(value_of(v, CsvColumn::Title));
  if (!title.empty()) return title;
  for (CsvColumn c : {CsvColumn::Username, CsvColumn::Url}) {
    if (!value_of(v, c).empty()) return trim_white_space(value_of(v, c));
  }
  return "Import";
}

std::optional<EntryInput> row_entry(const RowValues& v) {
  auto has = [&](CsvColumn c) { return !value_of(v, c).empty(); };
  if (!has(CsvColumn::Title) && !has(CsvColumn::Username) && !has(CsvColumn::Password) && !has(CsvColumn::Url) &&
      !has(CsvColumn::Notes)) {
    return std::nullopt;
  }
  EntryInput e;
  e.name = SecretString(entry_name(v));
  e.username = SecretString(value_of(v, CsvColumn::Username));
  e.password = SecretString(value_of(v, CsvColumn::Password));
  e.url = SecretString(trim_white_space(value_of(v, CsvColumn::Url)));
  e.note = SecretString(value_of(v, CsvColumn::Notes));
  e.group = SecretString(trim_white_space(value_of(v, CsvColumn::Group)));
  const bool note_only = has(CsvColumn::Notes) && !has(CsvColumn::Username) && !has(CsvColumn::Password);
  e.kind = note_only ? "note" : "login";
  return e;
}

std::expected<ColumnKinds, CsvImportError> header_kinds(CsvReader& reader) {
  auto header = reader.next();
  if (!header) return std::unexpected(CsvImportError::Invalid);  // no record at all
  if (!header->has_value()) return std::unexpected(CsvImportError::Invalid);
  ColumnKinds kinds;
  bool any = false;
  for (const SecretString& cell : **header) {
    kinds.push_back(csv_column_kind(cell.view()));
    any = any || kinds.back().has_value();
  }
  if (!any) return std::unexpected(CsvImportError::Invalid);
  return kinds;
}

}  // namespace

std::optional<CsvColumn> csv_column_kind(std::string_view header_cell) {
  if (!is_valid_utf8(header_cell)) return std::nullopt;
  const std::string name = to_lower_full(trim_white_space(header_cell));
  for (const HeaderName& h : kHeaderNames) {
    if (h.name == name) return h.kind;
  }
  return std::nullopt;
}

std::string csv_import_error_code(CsvImportError e) {
  switch (e) {
    case CsvImportError::TooLarge:
      return "e.csvTooLarge";
    case CsvImportError::Invalid:
      return "e.csvInvalid";
    case CsvImportError::Empty:
      break;
  }
  return "e.csvEmpty";
}

std::expected<std::vector<EntryInput>, CsvImportError> csv_entries(std::span<const std::uint8_t> bytes) {
  CsvReader reader(bytes);
  auto kinds = header_kinds(reader);
  if (!kinds) return std::unexpected(kinds.error());

  std::vector<EntryInput> entries;
  while (auto record = reader.next()) {
    // Any record past the cap fails the import, even one that would be skipped.
    if (entries.size() == kCsvMaxEntries) return std::unexpected(CsvImportError::TooLarge);
    if (!record->has_value()) continue;
    if (auto entry = row_entry(row_values(**record, *kinds))) entries.push_back(std::move(*entry));
  }
  if (entries.empty()) return std::unexpected(CsvImportError::Empty);
  return entries;
}

}  // namespace keldra
