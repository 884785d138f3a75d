#include "json/record.h"

namespace keldra::json::detail {
namespace {

// Names are short: a byte loop beats a call to memcmp.
bool same(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

std::size_t field_index(const RecordShape& shape, std::string_view key, std::size_t hint) noexcept {
  // Stored records keep declaration order, so the field after the last one
  // read is the likely match.
  if (hint < shape.fields.size() && same(shape.fields[hint], key)) return hint;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (same(shape.fields[i], key)) return i;
  }
  return kNoField;
}

Error in_field(Error e, std::string_view field) {
  if (e.field.empty()) e.field = field;
  return e;
}

Error field_error(ErrorKind kind, std::size_t offset, const RecordShape& shape, std::size_t field) {
  Error e;
  e.kind = kind;
  e.offset = offset;
  e.field = shape.fields[field];
  e.expected = shape.name;
  return e;
}

Error missing_field(std::size_t offset, const RecordShape& shape, std::uint64_t seen) {
  std::size_t i = 0;
  while (!((shape.required & ~seen) & (1ull << i))) ++i;
  return field_error(ErrorKind::Missing, offset, shape, i);
}

Error length_error(std::size_t offset, const RecordShape& shape, std::size_t length) {
  Error e;
  e.kind = ErrorKind::Length;
  e.offset = offset;
  e.expected = shape.name;
  e.length = length;
  e.limit = shape.array_max;
  return e;
}

}  // namespace keldra::json::detail
