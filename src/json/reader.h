#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/secret.h"
#include "json/error.h"

namespace keldra::json {

enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A number as written. `integer` means no fraction and no exponent; "-0" is
// the integer 0.
struct Number {
  bool integer = true;
  bool negative = false;
  bool overflow = false;         // an integer of more than 64 bits
  std::uint64_t magnitude = 0;   // the integer's absolute value, when it fits
  std::string_view text;         // the number as written

  // The value as the nearest double (±infinity beyond its range).
  double to_double() const noexcept;
};

// A pull reader over one JSON text (RFC 8259, strict): exactly one value with
// only white space around it, no byte-order mark, strings of UTF-8 with every
// escape checked (surrogate pairs joined, lone surrogates refused), nesting
// at most kMaxDepth.
//
// The caller walks the text value by value:
//
//   begin_object(); while (next_key(k)) { ...read or skip the value... }
//   begin_array();  while (next_element()) { ...read the value... }
//
// and ends with finish(). Every call fails with an Error carrying the byte
// offset; after a failure the reader is not to be used further. Secrets are
// read straight into SecretString; nothing is copied elsewhere on the way.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> text) noexcept;
  explicit Reader(std::string_view text) noexcept;

  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The type of the next value (white space skipped); nothing is consumed.
  std::expected<Type, Error> peek();

  std::expected<void, Error> begin_object();
  // Moves past the next key and its colon and returns true with `key` set to
  // it (unescaped; valid until the next call), or consumes the closing brace
  // and returns false. The member's value must then be read or skipped.
  std::expected<bool, Error> next_key(std::string_view& key);

  // Moves past the next key and its colon when the key is `name` exactly
  // as written (no escape), returning true; else consumes nothing and
  // returns false, the next call being next_key. The quick way through a
  // record whose keys come in the expected order.
  bool next_key_is(std::string_view name) noexcept;

  std::expected<void, Error> begin_array();
  // True when an element follows (to be read or skipped); false once the
  // closing bracket is consumed.
  std::expected<bool, Error> next_element();

  // Typed reads. A value of another type fails with ErrorKind::Type naming
  // what was found; an integer outside the type's range with ErrorKind::Range.
  // A fraction or exponent is never an integer, even "6.0" or "1e3".
  std::expected<void, Error> read_string(SecretString& out);
  std::expected<void, Error> read_string(std::string& out);
  // A string's content without a copy where it can be: a view of the text
  // itself when the string holds no escape, else of `scratch`, into which
  // it is unescaped. Valid while both live.
  std::expected<std::string_view, Error> read_string_view(std::string& scratch);
  std::expected<bool, Error> read_bool();
  std::expected<void, Error> read_null();
  std::expected<std::uint32_t, Error> read_u32();
  std::expected<std::uint64_t, Error> read_u64();
  std::expected<std::int64_t, Error> read_i64();
  std::expected<Number, Error> read_number();

  // The typed reads into a field of the caller's type, for record readers.
  // An optional text takes a string or null (null: absent).
  std::expected<void, Error> read(SecretString& out) { return read_string(out); }
  std::expected<void, Error> read(std::string& out) { return read_string(out); }
  std::expected<void, Error> read(std::optional<std::string>& out);
  std::expected<void, Error> read(bool& out) { return assign(read_bool(), out); }
  std::expected<void, Error> read(std::uint32_t& out) { return assign(read_u32(), out); }
  std::expected<void, Error> read(std::uint64_t& out) { return assign(read_u64(), out); }
  std::expected<void, Error> read(std::int64_t& out) { return assign(read_i64(), out); }

  // Consumes the next value whole, checking it is well-formed.
  std::expected<void, Error> skip_value();

  // The error for the value at the cursor not being `expected` (a static
  // text such as "struct Entry"), describing what stands there instead.
  Error type_error(std::string_view expected);

  // Succeeds when only white space remains and every container is closed.
  std::expected<void, Error> finish();

  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  std::size_t depth() const noexcept { return depth_; }

 private:
  template <class T>
  static std::expected<void, Error> assign(std::expected<T, Error> v, T& out) {
    if (!v) return std::unexpected(std::move(v.error()));
    out = *v;
    return {};
  }
  template <class Sink>
  std::expected<bool, Error> scan_string(Sink& sink);
  const std::uint8_t* plain_string_end() const noexcept;
  template <class Out>
  std::expected<void, Error> read_string_into(Out& out);
  std::expected<Number, Error> scan_number();
  std::expected<void, Error> scan_literal(std::string_view word);
  std::expected<Found, Error> describe_value();
  std::expected<Number, Error> integer_value(std::string_view expected);
  Error error(ErrorKind kind) const;
  static const std::uint8_t* past_white_space(const std::uint8_t* p, const std::uint8_t* end) noexcept {
    if (p < end && ' ' < *p) return p;  // the usual case: a token follows at once
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
  }
  void skip_white_space() noexcept { p_ = past_white_space(p_, end_); }

  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::size_t depth_ = 0;
  bool first_ = false;                  // no member or element yet in the innermost container
  std::uint8_t kinds_[kMaxDepth] = {};  // per level: 1 object, 0 array
  SecretString key_;                    // an escaped key, unescaped
};

}  // namespace keldra::json
