#include "vault/csv.h"

#include "base/unicode.h"

namespace keldra {
namespace {

enum class CellState : std::uint8_t { Start, Unquoted, Quoted, AfterQuote };

bool is_line_end(char c) noexcept { return c == '\r' || c == '\n'; }

}  // namespace

CsvReader::CsvReader(std::span<const std::uint8_t> bytes) noexcept : in_(as_text(bytes)) {
  if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::optional<std::expected<CsvRecord, CsvError>> CsvReader::next() {
  // Line ends left by the previous record and empty lines alike.
  while (pos_ < in_.size() && is_line_end(in_[pos_])) ++pos_;
  if (pos_ == in_.size()) return std::nullopt;

  const std::size_t start = pos_;
  CsvRecord record;
  SecretString cell;
  CellState state = CellState::Start;
  for (; pos_ < in_.size(); ++pos_) {
    const char c = in_[pos_];
    if (state == CellState::Quoted) {
      if (c == '"') {
        state = CellState::AfterQuote;
      } else {
        cell.push_back(c);
      }
      continue;
    }
    if (c == '"' && state == CellState::Start) {
      state = CellState::Quoted;
    } else if (c == '"' && state == CellState::AfterQuote) {
      cell.push_back('"');  // a doubled quote inside quotes
      state = CellState::Quoted;
    } else if (c == ',') {
      record.push_back(std::move(cell));
      cell = SecretString();
      state = CellState::Start;
    } else if (is_line_end(c)) {
      break;
    } else {
      cell.push_back(c);
      state = CellState::Unquoted;
    }
  }
  record.push_back(std::move(cell));

  if (!is_valid_utf8(in_.substr(start, pos_ - start))) return std::unexpected(CsvError::NotUtf8);
  return record;
}

}  // namespace keldra
