#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "json/error.h"

namespace keldra::json {

enum class Style : std::uint8_t {
  Compact,  // no white space at all
  Pretty,   // one member or element per line, two-space indent, ": " after keys
};

namespace detail {

// A key's text as compact JSON writes it, "name": (quotes and colon), made
// when the program is built from a name that needs no escaping.
template <std::size_t N>
struct KeyText {
  char text[N + 2] = {};

  consteval KeyText(const char (&name)[N]) {
    text[0] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const char c = name[i];
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') throw "a key with nothing to escape";
      text[i + 1] = c;
    }
    text[N] = '"';
    text[N + 1] = ':';
  }
};

template <KeyText T>
inline constexpr auto kKeyText = T;

}  // namespace detail

class Key;
inline namespace literals {
template <detail::KeyText T>
consteval Key operator""_key();
}  // namespace literals

// A member name fixed when the program is built ("name"_key): checked then
// to need no escaping and kept as its compact text, so that writing it is
// one copy.
class Key {
 public:
  std::string_view name() const noexcept { return {quoted_ + 1, size_ - 3}; }
  // "name": as compact text writes it.
  std::string_view quoted() const noexcept { return {quoted_, size_}; }

 private:
  template <detail::KeyText T>
  friend consteval Key literals::operator""_key();
  constexpr Key(const char* quoted, std::size_t size) noexcept : quoted_(quoted), size_(size) {}

  const char* quoted_;
  std::size_t size_;
};

inline namespace literals {
template <detail::KeyText T>
consteval Key operator""_key() {
  return Key(detail::kKeyText<T>.text, sizeof T.text);
}
}  // namespace literals

namespace detail {

// True when none of the 8 bytes of `w` needs a look of its own: all below
// 0x80, none a control character, '"' or '\\'. A byte that does is always
// caught (a borrow can only flag more bytes, never fewer).
constexpr bool plain_word(std::uint64_t w) noexcept {
  constexpr std::uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
  const std::uint64_t below_space = w - 0x20 * k01;
  const std::uint64_t quote = (w ^ ('"' * k01)) - k01;
  const std::uint64_t backslash = (w ^ ('\\' * k01)) - k01;
  return ((w | below_space | quote | backslash) & k80) == 0;
}

inline std::uint64_t load8(const std::uint8_t* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline bool plain8(const std::uint8_t* p) noexcept { return plain_word(load8(p)); }

// Nothing in `s` needs escaping or a UTF-8 check. Every byte is looked at
// in eight-byte words: the last word of a longer text overlaps the one
// before it, and a shorter text is gathered into one word (its bytes in
// overlapping halves or thirds, the rest a plain letter), since looking at
// a byte twice changes nothing.
inline bool plain(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  if (n >= 8) {
    const std::uint8_t* last = p + n - 8;
    for (; p < last; p += 8) {
      if (!plain8(p)) return false;
    }
    return plain8(last);
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return plain_word(a | (std::uint64_t{b} << 32));
  }
  if (n == 0) return true;
  constexpr std::uint64_t kLetters = 0x6161616161000000ull;  // five 'a' above three bytes
  return plain_word(kLetters | p[0] | (std::uint64_t{p[n / 2]} << 8) | (std::uint64_t{p[n - 1]} << 16));
}

}  // namespace detail

// The length of `s` written as a JSON string, quotes included; 0 when it is
// not UTF-8.
std::size_t quoted_size(std::string_view s) noexcept;
// The length of `v` written as a JSON number.
std::size_t integer_size(std::int64_t v) noexcept;

// Text written into room set aside for it in a buffer of the caller's, for
// a text whose length is known beforehand, so that it is written in place
// without growth or copy. Nothing is ever written past the
// room: what would go there is dropped (into a wiping buffer of its own)
// and the text marked overrun.
class FixedText {
 public:
  explicit FixedText(std::span<char> room) noexcept : room_(room) {}
  FixedText(const FixedText&) = delete;
  FixedText& operator=(const FixedText&) = delete;

  std::size_t size() const noexcept { return size_; }
  // The room filled exactly, nothing dropped.
  bool whole() const noexcept { return !overrun_ && size_ == room_.size(); }

  char* extend(std::size_t n) {
    if (overrun_ || room_.size() - size_ < n) return spill(n);
    char* p = room_.data() + size_;
    size_ += n;
    return p;
  }
  void push_back(char c) { *extend(1) = c; }

 private:
  char* spill(std::size_t n);

  std::span<char> room_;
  std::size_t size_ = 0;
  bool overrun_ = false;
  SecretString spilled_;
};

// Appends JSON text to a buffer: a SecretString (Writer) where the content is
// secret, a std::string (PlainWriter) otherwise, or room of a measured
// length (FixedWriter). Members come out in the order the caller writes
// them. Strings escape `"` `\` \b \t \n \f \r, other control characters as
// \u00xx (lower-case hex), and copy every other character as its UTF-8
// bytes, "/" and U+007F included.
//
// A string that is not UTF-8 cannot be written as JSON: the writer then
// records the failure (ErrorKind::Utf8), and status() reports it; the text
// written so far is not to be used.
template <class Out>
class BasicWriter {
 public:
  explicit BasicWriter(Out& out, Style style = Style::Compact) : out_(out), pretty_(style == Style::Pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);
  void string(std::string_view s);
  void string(const SecretString& s) { string(s.view()); }
  void i64(std::int64_t v);
  void u64(std::uint64_t v);
  void boolean(bool v);
  void null();
  // Values already written as JSON text, one or several joined by commas,
  // taken as they stand as the next elements of the open array.
  void elements(std::string_view json);

  // A key and its value in one call. An absent optional text is null.
  void member(std::string_view name, std::string_view v) { text_member(name, v); }
  void member(std::string_view name, const std::string& v) { text_member(name, v); }
  void member(std::string_view name, const char* v) { text_member(name, v); }
  void member(std::string_view name, const SecretString& v) { text_member(name, v.view()); }
  void member(std::string_view name, const std::optional<std::string>& v) {
    v ? text_member(name, *v) : literal_member(name, "null");
  }
  void member(std::string_view name, bool v) {
    literal_member(name, v ? std::string_view("true") : std::string_view("false"));
  }
  void member(std::string_view name, std::int64_t v) { number_member(name, v); }
  void member(std::string_view name, std::uint32_t v) { number_member(name, std::uint64_t{v}); }
  void member(std::string_view name, std::uint64_t v) { number_member(name, v); }

  // The same with a name fixed at build time, the way records are written.
  void key(Key name);
  void member(Key name, const SecretString& v) { text_member(name, v.view()); }
  void member(Key name, const std::string& v) { text_member(name, v); }
  void member(Key name, bool v) { literal_member(name, v ? std::string_view("true") : std::string_view("false")); }
  void member(Key name, std::int64_t v);

  std::expected<void, Error> status() const {
    if (!failed_) return {};
    Error e;
    e.kind = ErrorKind::Utf8;
    return std::unexpected(std::move(e));
  }

 private:
  // Room for `n` more characters at the end of the text: one growth for a
  // whole piece is much cheaper than a growth for each of its characters.
  // A SecretString lends the room without zeroing it first.
  char* grow(std::size_t n) {
    if constexpr (requires { out_.extend(n); }) {
      return out_.extend(n);
    } else {
      const std::size_t at = out_.size();
      out_.resize(at + n);
      return out_.data() + at;
    }
  }
  // Room for a value of `n` characters, after what must stand before it.
  char* value_room(std::size_t n);
  // In compact style: whether a comma goes before the next value or key,
  // noting that the container now holds something.
  bool comma_due();
  void before_value();
  void open(char c);
  void close(char c);
  void number_member(std::string_view name, std::int64_t v);
  void number_member(std::string_view name, std::uint64_t v);
  void text_member(std::string_view name, std::string_view v);
  void literal_member(std::string_view name, std::string_view literal);
  // Where a member named `name` with a value of `n` characters goes: in
  // compact style the name is copied in front of the value's room.
  // Inline, with the name's copy of a length known where the call is
  // built: members of records are most of what is written.
  char* member_room(Key name, std::size_t n) {
    if (pretty_ || after_key_ || has_items_.empty()) [[unlikely]] {
      return keyed_room(name, n);
    }
    const std::string_view quoted = name.quoted();
    const bool comma = has_items_.back();
    has_items_.back() = 1;
    char* p = grow(quoted.size() + n + comma);
    *p = ',';  // overwritten by the name when no comma is due
    p += comma;
    std::memcpy(p, quoted.data(), quoted.size());
    return p + quoted.size();
  }
  char* keyed_room(Key name, std::size_t n);
  void text_member(Key name, std::string_view v) {
    if (!detail::plain(v)) [[unlikely]] {
      return escaped_member(name, v);
    }
    char* p = member_room(name, v.size() + 2);
    *p++ = '"';
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    p[v.size()] = '"';
  }
  void escaped_member(Key name, std::string_view v);
  void literal_member(Key name, std::string_view literal) {
    std::memcpy(member_room(name, literal.size()), literal.data(), literal.size());
  }
  // A key and a value written in one piece, `text` escaped and quoted when
  // `quoted`; false (nothing written) where the quick way does not apply.
  bool quick_member(std::string_view name, std::string_view value, bool quoted);

  Out& out_;
  bool pretty_;
  bool after_key_ = false;
  bool failed_ = false;
  std::vector<std::uint8_t> has_items_;  // per open container: anything written yet
};

using Writer = BasicWriter<SecretString>;
using PlainWriter = BasicWriter<std::string>;
using FixedWriter = BasicWriter<FixedText>;

extern template class BasicWriter<SecretString>;
extern template class BasicWriter<std::string>;
extern template class BasicWriter<FixedText>;

}  // namespace keldra::json
