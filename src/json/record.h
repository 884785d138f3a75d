#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "json/error.h"
#include "json/reader.h"

namespace keldra::json {

// The JSON shape of a typed record. Everything it names has static storage.
struct RecordShape {
  std::string_view name;                     // for errors, e.g. "struct Entry"
  std::span<const std::string_view> fields;  // names in declaration order (at most 64)
  std::uint64_t required = 0;                // bit i: field i must be present in the object form
  std::size_t array_min = 0;                 // the array form's accepted lengths;
  std::size_t array_max = 0;                 // 0: the record has no array form
};

// Bit mask of the first `n` fields, for RecordShape::required.
constexpr std::uint64_t first_fields(std::size_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

namespace detail {
inline constexpr std::size_t kNoField = static_cast<std::size_t>(-1);
std::size_t field_index(const RecordShape& shape, std::string_view key, std::size_t hint) noexcept;
Error in_field(Error e, std::string_view field);
Error field_error(ErrorKind kind, std::size_t offset, const RecordShape& shape, std::size_t field);
Error missing_field(std::size_t offset, const RecordShape& shape, std::uint64_t seen);
Error length_error(std::size_t offset, const RecordShape& shape, std::size_t length);
}  // namespace detail

// Reads one record. `read_field(Reader&, std::size_t index)` reads the value
// of the field at `index` into the caller's record and returns
// std::expected<void, Error>; fields left out keep the record's defaults.
//
// Object form: keys in any order, compared exactly; a key that names no field
// is skipped with its value (which must still be well-formed); a field given
// twice, or a required field absent, fails. Array form (when the shape has
// one): values in declaration order, array_min to array_max of them. Any other
// value fails with ErrorKind::Type. A null is refused wherever the field's
// read refuses it, which the typed reads of Reader all do.
template <class ReadField>
std::expected<void, Error> read_record(Reader& r, const RecordShape& shape, ReadField&& read_field) {
  const auto type = r.peek();
  if (!type) return std::unexpected(type.error());
  if (*type == Type::Object) {
    if (auto b = r.begin_object(); !b) return b;
    std::uint64_t seen = 0;
    std::size_t next = 0;
    std::string_view key;
    for (;;) {
      const std::size_t at = r.offset();
      std::size_t i = next;
      // Stored records keep declaration order: the field after the last one
      // read is the likely next key.
      if (next >= shape.fields.size() || !r.next_key_is(shape.fields[next])) {
        const auto more = r.next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        i = detail::field_index(shape, key, next);
      }
      if (i == detail::kNoField) {
        if (auto s = r.skip_value(); !s) return s;
        continue;
      }
      if (seen & (1ull << i)) return std::unexpected(detail::field_error(ErrorKind::Duplicate, at, shape, i));
      seen |= 1ull << i;
      next = i + 1;
      if (auto f = read_field(r, i); !f) return std::unexpected(detail::in_field(std::move(f.error()), shape.fields[i]));
    }
    if (shape.required & ~seen) return std::unexpected(detail::missing_field(r.offset(), shape, seen));
    return {};
  }
  if (*type == Type::Array && shape.array_max != 0) {
    const std::size_t start = r.offset();
    if (auto b = r.begin_array(); !b) return b;
    std::size_t n = 0;
    for (;;) {
      const auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (n == shape.array_max) {
        // Count the rest so the error can tell the array's length.
        do {
          if (auto s = r.skip_value(); !s) return s;
          ++n;
          const auto again = r.next_element();
          if (!again) return std::unexpected(again.error());
          if (!*again) break;
        } while (true);
        return std::unexpected(detail::length_error(start, shape, n));
      }
      if (auto f = read_field(r, n); !f) return std::unexpected(detail::in_field(std::move(f.error()), shape.fields[n]));
      ++n;
    }
    if (n < shape.array_min) return std::unexpected(detail::length_error(start, shape, n));
    return {};
  }
  return std::unexpected(r.type_error(shape.name));
}

// Reads a JSON array, calling `read_element(Reader&)` for each element in
// order. Anything but an array fails with ErrorKind::Type ("a sequence").
template <class ReadElement>
std::expected<void, Error> read_list(Reader& r, ReadElement&& read_element) {
  if (auto b = r.begin_array(); !b) return b;
  for (;;) {
    const auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto e = read_element(r); !e) return e;
  }
}

}  // namespace keldra::json
