#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/secret.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/record.h"

namespace keldra::json {

class Value;
struct Member;
using Array = std::vector<Value>;

// The members of a JSON object, every one kept in text order, repeated names
// included, so a caller can refuse or pick among duplicates.
class Object {
 public:
  std::span<const Member> members() const noexcept;
  std::span<Member> members() noexcept;
  std::size_t size() const noexcept;

  // The first, or the last, member of that name.
  const Value* find(std::string_view name) const noexcept;
  Value* find(std::string_view name) noexcept;
  const Value* find_last(std::string_view name) const noexcept;

  // A name that occurs more than once, if any.
  std::optional<std::string_view> duplicate_name() const;

  // The members in ascending byte order of their names; equal names keep
  // their text order.
  std::vector<Member*> sorted();

 private:
  friend struct ValueAccess;
  std::vector<Member> members_;
};

// A parsed JSON value. Strings (member names too) are held in SecretString,
// so a value that carried a secret leaves nothing behind. Integers keep their
// exact value (signed when negative, else unsigned); a fraction or exponent,
// and an integer beyond 64 bits, make a floating value.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Integer, Float, String, Array, Object };

  Value() = default;

  Kind kind() const noexcept;
  bool is_null() const noexcept { return kind() == Kind::Null; }

  // The content when the value is of that type, else nullptr.
  const bool* if_bool() const noexcept { return std::get_if<bool>(&data_); }
  const SecretString* if_string() const noexcept { return std::get_if<SecretString>(&data_); }
  SecretString* if_string() noexcept { return std::get_if<SecretString>(&data_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&data_); }
  Array* if_array() noexcept { return std::get_if<Array>(&data_); }
  const Object* if_object() const noexcept { return std::get_if<Object>(&data_); }
  Object* if_object() noexcept { return std::get_if<Object>(&data_); }

  // Conversions as a typed field takes them: ErrorKind::Type for a value of
  // another type (a floating value is never an integer, even 6.0),
  // ErrorKind::Range for an integer outside the type.
  std::expected<bool, Error> to_bool() const;
  std::expected<std::uint32_t, Error> to_u32() const;
  std::expected<std::uint64_t, Error> to_u64() const;
  std::expected<std::int64_t, Error> to_i64() const;
  // Moves the text out (the value keeps an empty string).
  std::expected<SecretString, Error> take_string();

  // What this value is, for error texts.
  Found found() const;
  Error type_error(std::string_view expected) const;

 private:
  friend struct ValueAccess;
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, SecretString, Array, Object> data_;
};

struct Member {
  SecretString name;
  Value value;
};

// Defined once Member is complete: clang instantiates the vector's size() at
// its first use.
inline std::size_t Object::size() const noexcept { return members_.size(); }

// A whole text: one value and only white space around it.
std::expected<Value, Error> parse(std::span<const std::uint8_t> text);
std::expected<Value, Error> parse(std::string_view text);
// The next value of a reader.
std::expected<Value, Error> read_value(Reader& r);

// read_record over a parsed value: `read_field(Value&, std::size_t index)`.
// Members are taken in ascending byte order of their names (the order the
// command layer examines arguments in); the first failing field ends the
// read; then the first absent required field, in declaration order, fails.
// The array form converts its elements in order, then refuses an array
// shorter than array_min or longer than array_max.
template <class ReadField>
std::expected<void, Error> read_record(Value& v, const RecordShape& shape, ReadField&& read_field) {
  if (Object* object = v.if_object()) {
    std::uint64_t seen = 0;
    for (Member* m : object->sorted()) {
      const std::size_t i = detail::field_index(shape, m->name.view(), detail::kNoField);
      if (i == detail::kNoField) continue;
      if (seen & (1ull << i)) return std::unexpected(detail::field_error(ErrorKind::Duplicate, 0, shape, i));
      seen |= 1ull << i;
      if (auto f = read_field(m->value, i); !f) {
        return std::unexpected(detail::in_field(std::move(f.error()), shape.fields[i]));
      }
    }
    if (shape.required & ~seen) return std::unexpected(detail::missing_field(0, shape, seen));
    return {};
  }
  Array* array = v.if_array();
  if (array == nullptr || shape.array_max == 0) return std::unexpected(v.type_error(shape.name));
  const std::size_t n = array->size();
  for (std::size_t i = 0; i < n && i < shape.array_max; ++i) {
    if (auto f = read_field((*array)[i], i); !f) {
      return std::unexpected(detail::in_field(std::move(f.error()), shape.fields[i]));
    }
  }
  if (n < shape.array_min || n > shape.array_max) return std::unexpected(detail::length_error(0, shape, n));
  return {};
}

}  // namespace keldra::json
