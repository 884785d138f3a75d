#include "vault/csv.h"

#include "base/unicode.h"

namespace keldra {
namespace {

bool is_line_end(char c) noexcept { return c == '\r' || c == '\n'; }

// The first comma or line end at or after `pos`, or the end of `in`.
std::size_t unquoted_end(std::string_view in, std::size_t pos) noexcept {
  while (pos < in.size() && in[pos] != ',' && !is_line_end(in[pos])) ++pos;
  return pos;
}

// Where the cell that starts at `pos` ends: at the comma or line end that
// follows it, or at the end of `in`. Inside quotes both belong to the cell;
// after the closing quote the cell goes on unquoted.
std::size_t cell_end(std::string_view in, std::size_t pos) noexcept {
  if (pos == in.size() || in[pos] != '"') return unquoted_end(in, pos);
  for (++pos; pos < in.size(); ++pos) {
    if (in[pos] != '"') continue;
    if (pos + 1 == in.size() || in[pos + 1] != '"') return unquoted_end(in, pos + 1);  // the closing quote
    ++pos;                                                                            // a doubled quote
  }
  return in.size();  // an open quote runs to the end
}

// The text of a cell given as it stands in the file. Only a cell that needs
// pieces put together is copied, into `scratch`.
std::string_view cell_text(std::string_view raw, SecretString& scratch) {
  if (raw.empty() || raw[0] != '"') return raw;
  const std::size_t close = raw.find('"', 1);
  if (close == std::string_view::npos) return raw.substr(1);
  if (close + 1 == raw.size()) return raw.substr(1, close - 1);

  scratch.resize(0);  // wipes what the last cell left
  scratch.resize(raw.size());
  std::size_t n = 0;
  std::size_t pos = 1;
  for (; pos < raw.size(); ++pos) {
    if (raw[pos] == '"') {
      if (pos + 1 == raw.size() || raw[pos + 1] != '"') break;  // the closing quote
      ++pos;                                                    // a doubled quote: one is kept
    }
    scratch[n++] = raw[pos];
  }
  // After the closing quote a quote is ordinary.
  for (++pos; pos < raw.size(); ++pos) scratch[n++] = raw[pos];
  scratch.resize(n);
  return scratch.view();
}

}  // namespace

CsvCellIterator::CsvCellIterator(std::string_view record) : record_(record) { load(0); }

CsvCellIterator& CsvCellIterator::operator++() {
  if (end_ == record_.size()) {
    done_ = true;
  } else {
    load(end_ + 1);  // past the comma
  }
  return *this;
}

void CsvCellIterator::load(std::size_t start) {
  end_ = cell_end(record_, start);
  cell_.text_ = cell_text(record_.substr(start, end_ - start), scratch_);
}

CsvReader::CsvReader(std::span<const std::uint8_t> bytes) noexcept : in_(as_text(bytes)) {
  if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::optional<std::expected<CsvRecord, CsvError>> CsvReader::next() {
  // Line ends left by the previous record and empty lines alike.
  while (pos_ < in_.size() && is_line_end(in_[pos_])) ++pos_;
  if (pos_ == in_.size()) return std::nullopt;

  const std::size_t start = pos_;
  for (;;) {
    pos_ = cell_end(in_, pos_);
    if (pos_ == in_.size() || in_[pos_] != ',') break;
    ++pos_;
  }
  const std::string_view record = in_.substr(start, pos_ - start);
  if (!is_valid_utf8(record)) return std::unexpected(CsvError::NotUtf8);
  return CsvRecord(record);
}

}  // namespace keldra
