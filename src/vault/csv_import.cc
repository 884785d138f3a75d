#include "vault/csv_import.h"

#include <algorithm>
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

// The longest name above. Full lower-casing turns each character into one
// or more, so a cell of more characters than this names no column.
constexpr std::size_t kLongestName =
    std::ranges::max(kHeaderNames, {}, [](const HeaderName& h) { return h.name.size(); }).name.size();

// One byte per header cell, a CsvColumn or kNoKind: a header may hold
// millions of cells.
using ColumnKinds = std::vector<std::uint8_t>;
constexpr std::uint8_t kNoKind = 0xFF;

// The six texts of one row, indexed by CsvColumn.
using RowValues = std::array<SecretString, 6>;

const SecretString& value_of(const RowValues& v, CsvColumn c) { return v[static_cast<std::size_t>(c)]; }
SecretString& value_of(RowValues& v, CsvColumn c) { return v[static_cast<std::size_t>(c)]; }

// For each kind, the first non-empty cell from the left, within the header's
// width. `v` serves row after row: a file may hold millions of rows.
void read_row_values(const CsvRecord& record, const ColumnKinds& kinds, RowValues& v) {
  for (SecretString& value : v) value.resize(0);
  std::size_t j = 0;
  for (const CsvCell& cell : record) {
    if (j == kinds.size()) break;
    const std::uint8_t kind = kinds[j++];
    if (kind != kNoKind && v[kind].empty()) v[kind].append(cell.view());
  }
}

// `s` trimmed of white space; the same buffer when there is nothing to trim.
SecretString trimmed(SecretString&& s) {
  const std::string_view t = trim_white_space(s.view());
  if (t.size() == s.size()) return std::move(s);
  return SecretString(t);
}

SecretString entry_name(const RowValues& v) {
  for (CsvColumn c : {CsvColumn::Username, CsvColumn::Url}) {
    if (!value_of(v, c).empty()) return SecretString(trim_white_space(value_of(v, c).view()));
  }
  return SecretString(std::string_view("Import"));
}

// The entry of a row, its texts moved out of `v`.
std::optional<EntryInput> row_entry(RowValues& v) {
  auto has = [&](CsvColumn c) { return !value_of(v, c).empty(); };
  if (!has(CsvColumn::Title) && !has(CsvColumn::Username) && !has(CsvColumn::Password) && !has(CsvColumn::Url) &&
      !has(CsvColumn::Notes)) {
    return std::nullopt;
  }
  EntryInput e;
  const bool note_only = has(CsvColumn::Notes) && !has(CsvColumn::Username) && !has(CsvColumn::Password);
  e.kind = note_only ? "note" : "login";
  e.name = trimmed(std::move(value_of(v, CsvColumn::Title)));
  if (e.name.empty()) e.name = entry_name(v);
  e.username = std::move(value_of(v, CsvColumn::Username));
  e.password = std::move(value_of(v, CsvColumn::Password));
  e.url = trimmed(std::move(value_of(v, CsvColumn::Url)));
  e.note = std::move(value_of(v, CsvColumn::Notes));
  e.group = trimmed(std::move(value_of(v, CsvColumn::Group)));
  return e;
}

std::size_t code_points(std::string_view s) {
  return static_cast<std::size_t>(std::ranges::count_if(s, [](char c) { return (c & 0xC0) != 0x80; }));
}

std::optional<CsvColumn> kind_of_name(std::string_view name) {
  for (const HeaderName& h : kHeaderNames) {
    if (h.name == name) return h.kind;
  }
  return std::nullopt;
}

// The header cell (valid UTF-8) trimmed, unless it cannot name a column
// whatever lower-casing makes of it: empty, longer than any name, or holding
// a line feed, which no name holds and lower-casing keeps.
std::optional<std::string_view> name_candidate(std::string_view cell) {
  const std::string_view trimmed = trim_white_space(cell);
  if (trimmed.empty() || code_points(trimmed) > kLongestName || trimmed.contains('\n')) return std::nullopt;
  return trimmed;
}

// The kinds of a header's cells. The candidates are lower-cased many at a
// time, joined by line feeds: one call per cell made a header of millions
// of short cells take seconds. A line feed is kept by lower-casing, made by
// no mapping, and ends the context of its one context rule (final sigma),
// so each candidate comes out as it would alone.
class HeaderKinds {
 public:
  explicit HeaderKinds(std::size_t max_cells) { kinds_.reserve(max_cells); }

  // Each cell of the header, in order; the header is valid UTF-8.
  void add(std::string_view cell) {
    const std::optional<std::string_view> candidate = name_candidate(cell);
    kinds_.push_back(candidate ? kPending : kNoKind);
    if (!candidate) return;
    batch_.append(*candidate);
    batch_.push_back('\n');
    if (batch_.size() >= kBatchBytes) flush();
  }

  // Empty when no cell names a column.
  ColumnKinds finish() {
    flush();
    const auto named =
        std::ranges::find_if(kinds_.rbegin(), kinds_.rend(), [](std::uint8_t k) { return k != kNoKind; });
    kinds_.erase(named.base(), kinds_.end());  // cells past the last named column are ignored anyway
    kinds_.shrink_to_fit();
    return std::move(kinds_);
  }

 private:
  static constexpr std::uint8_t kPending = 0xFE;
  static constexpr std::size_t kBatchBytes = 64 * 1024;

  void flush() {
    std::string lower = to_lower_full(batch_.view());
    std::string_view rest = lower;
    for (; flushed_ < kinds_.size(); ++flushed_) {
      if (kinds_[flushed_] != kPending) continue;
      const std::size_t end = rest.find('\n');
      const std::optional<CsvColumn> kind = kind_of_name(rest.substr(0, end));
      kinds_[flushed_] = kind ? static_cast<std::uint8_t>(*kind) : kNoKind;
      rest.remove_prefix(end + 1);
    }
    wipe_string(lower);  // a file without a header has data here
    batch_.resize(0);
  }

  ColumnKinds kinds_;
  std::size_t flushed_ = 0;  // kinds before this one are settled
  SecretString batch_;
};

std::expected<ColumnKinds, CsvImportError> header_kinds(CsvReader& reader) {
  auto header = reader.next();
  if (!header) return std::unexpected(CsvImportError::Invalid);  // no record at all
  if (!header->has_value()) return std::unexpected(CsvImportError::Invalid);
  HeaderKinds kinds((*header)->bytes().size() + 1);  // no more cells than commas + 1
  for (const CsvCell& cell : **header) kinds.add(cell.view());
  ColumnKinds done = kinds.finish();
  if (done.empty()) return std::unexpected(CsvImportError::Invalid);
  return done;
}

}  // namespace

std::optional<CsvColumn> csv_column_kind(std::string_view header_cell) {
  if (!is_valid_utf8(header_cell)) return std::nullopt;
  const std::optional<std::string_view> candidate = name_candidate(header_cell);
  if (!candidate) return std::nullopt;
  std::string lower = to_lower_full(*candidate);
  const std::optional<CsvColumn> kind = kind_of_name(lower);
  wipe_string(lower);
  return kind;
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
  RowValues values;
  while (auto record = reader.next()) {
    // Any record past the cap fails the import, even one that would be skipped.
    if (entries.size() == kCsvMaxEntries) return std::unexpected(CsvImportError::TooLarge);
    if (!record->has_value()) continue;
    read_row_values(**record, *kinds, values);
    if (auto entry = row_entry(values)) entries.push_back(std::move(*entry));
  }
  if (entries.empty()) return std::unexpected(CsvImportError::Empty);
  return entries;
}

}  // namespace keldra
