#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace keldra {

// One record of a CSV file, its cells exactly as they stand. Exports carry
// passwords and notes, so every cell wipes itself.
using CsvRecord = std::vector<SecretString>;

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
