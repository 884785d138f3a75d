#pragma once

#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "base/secret.h"

namespace keldra {

// One cell of a record, its text exactly as it stands once the quoting is
// undone. Valid until the iterator that gave it moves on.
class CsvCell {
 public:
  std::string_view view() const noexcept { return text_; }

 private:
  friend class CsvCellIterator;
  std::string_view text_;
};

// Walks the cells of one record from the left. A cell's text is a view into
// the file's bytes; only a cell whose quotes must be taken out (a doubled
// quote, text after the closing quote) is copied, into one buffer reused
// for the whole record, so a record costs no memory per cell. Exports carry
// passwords and notes, so that buffer wipes itself.
class CsvCellIterator {
 public:
  explicit CsvCellIterator(std::string_view record);
  CsvCellIterator(CsvCellIterator&&) noexcept = default;
  CsvCellIterator& operator=(CsvCellIterator&&) noexcept = default;

  const CsvCell& operator*() const noexcept { return cell_; }
  const CsvCell* operator->() const noexcept { return &cell_; }
  CsvCellIterator& operator++();
  bool operator==(std::default_sentinel_t) const noexcept { return done_; }

 private:
  void load(std::size_t start);

  std::string_view record_;
  std::size_t end_ = 0;  // the comma after the current cell, or the record's end
  bool done_ = false;
  CsvCell cell_;
  SecretString scratch_;
};

// One record: a view into the reader's input, which must outlive it.
class CsvRecord {
 public:
  explicit CsvRecord(std::string_view bytes) noexcept : bytes_(bytes) {}

  CsvCellIterator begin() const { return CsvCellIterator(bytes_); }
  std::default_sentinel_t end() const noexcept { return {}; }
  // The record as it stands in the file, quotes and commas included.
  std::string_view bytes() const noexcept { return bytes_; }

 private:
  std::string_view bytes_;
};

enum class CsvError : std::uint8_t {
  NotUtf8,  // the record's bytes are not UTF-8; the reader goes on after it
};

// Comma-separated records from bytes in memory. A cell may be quoted; inside
// quotes commas and line breaks belong to the cell and "" stands for one
// quote. Records end at CR, LF or CR LF, empty lines give no record, records
// may have any number of cells, nothing is trimmed, and a UTF-8 byte-order
// mark at the very start is dropped. Nothing but bad UTF-8 is an error: a
// quote inside an unquoted cell is an ordinary character, text after a
// closing quote continues the cell, and an open quote runs to the end.
class CsvReader {
 public:
  explicit CsvReader(std::span<const std::uint8_t> bytes) noexcept;

  // The next record, or nullopt once the input is used up.
  std::optional<std::expected<CsvRecord, CsvError>> next();

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace keldra
