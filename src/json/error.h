#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace keldra::json {

// Deepest nesting of arrays and objects that the reader accepts. Readers never
// recurse deeper than this, so no input can exhaust the stack.
inline constexpr std::size_t kMaxDepth = 128;

enum class ErrorKind : std::uint8_t {
  Syntax,     // not JSON: unexpected byte or end, bad literal, number, escape, raw control character
  Utf8,       // a string that is not UTF-8, or an escape naming a lone surrogate
  Depth,      // nesting deeper than kMaxDepth
  Trailing,   // something other than white space after the value
  Type,       // a value of another JSON type than the field takes
  Range,      // an integer outside the range of the field's type
  Missing,    // a required field is absent
  Duplicate,  // a field given twice
  Length,     // array form with too few or too many elements
};

// What a reader met where it wanted something else, enough to describe it the
// way the command layer words its rejections.
struct Found {
  enum class Kind : std::uint8_t { None, Null, Bool, Integer, Float, String, Array, Object };
  Kind kind = Kind::None;
  // "true"/"false", the integer in decimal, the floating value in its shortest
  // form, or a string's unescaped content (which may be a secret, hence wiped).
  SecretString text;
};

// `null`, `boolean `true``, `integer `5``, `floating point `6.5``,
// `string "x"` (JSON-escaped), `sequence`, `map`.
std::string describe(const Found& found);

struct Error {
  ErrorKind kind = ErrorKind::Syntax;
  std::size_t offset = 0;      // byte offset in the text (0 for values already parsed)
  std::string_view field;      // the record field concerned, if any (static storage)
  std::string_view expected;   // what was wanted: "a string", "u32", "struct Entry"… (static storage)
  Found found;                 // for Type and Range
  std::size_t length = 0;      // for Length: the number of elements the array holds
  std::size_t limit = 0;       // for Length: the record's number of fields (fewer: too short)

  // A readable one-line account for logs and tests. A string found is not
  // quoted, since it may be a secret.
  std::string message() const;
};

}  // namespace keldra::json
