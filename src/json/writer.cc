#include "json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "json/detail.h"

namespace keldra::json {
namespace {

// 0: copied as is; 1: escaped; 2: lead byte of a multi-byte sequence, checked.
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

using detail::load8;
using detail::plain;

// The bytes of `w` that need a look of their own, flagged by their top bit:
// those of 0x80 and above, control characters, '"' and '\\'. Exact, unlike
// plain_word: each byte is looked at without a carry or borrow reaching the
// next.
constexpr std::uint64_t special_bytes(std::uint64_t w) noexcept {
  constexpr std::uint64_t k01 = 0x0101010101010101ull, k7F = 0x7F7F7F7F7F7F7F7Full, k80 = 0x8080808080808080ull;
  const std::uint64_t control = ~((w & k7F) + (0x80 - 0x20) * k01);  // top bit set below 0x20
  auto zero = [](std::uint64_t x) { return ~(((x & k7F) + k7F) | x); };  // top bit set for a 0 byte
  return (w | control | zero(w ^ ('"' * k01)) | zero(w ^ ('\\' * k01))) & k80;
}

// How many bytes of a word come before the first one flagged in `special`.
std::size_t bytes_before(std::uint64_t special) noexcept {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(special) / 8;
  return std::countl_zero(special) / 8;
}

constexpr std::size_t kShortKey = 60;

// An integer in decimal.
class Digits {
 public:
  template <class Integer>
  explicit Digits(Integer v) noexcept
      : size_(static_cast<std::size_t>(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr - buf_)) {}
  std::string_view view() const noexcept { return {buf_, size_}; }

 private:
  char buf_[24];
  std::size_t size_;
};

}  // namespace

std::size_t quoted_size(std::string_view s) noexcept {
  if (plain(s)) return s.size() + 2;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto* end = p + s.size();
  std::size_t n = s.size() + 2;
  while (p < end) {
    // Straight to the next byte that needs a look, a word at a time.
    if (end - p >= 8) {
      const std::uint64_t special = special_bytes(load8(p));
      if (special == 0) {
        p += 8;
        continue;
      }
      p += bytes_before(special);
    }
    const std::uint8_t cls = kClass[*p];
    if (cls == 0) {
      ++p;
    } else if (cls == 2) {
      const std::size_t len = detail::utf8_sequence_length(p, end);
      if (len == 0) return 0;
      p += len;
    } else {
      const std::uint8_t c = *p++;
      const bool short_form = c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
      n += short_form ? 1 : 5;
    }
  }
  return n;
}

std::size_t integer_size(std::int64_t v) noexcept { return Digits(v).view().size(); }

char* FixedText::spill(std::size_t n) {
  overrun_ = true;
  spilled_.clear();
  return spilled_.extend(n);
}

namespace {

// Writes the escape of the character `c`, which needs one, at `p`, and
// returns its end.
char* write_escape(char* p, std::uint8_t c) noexcept {
  *p++ = '\\';
  switch (c) {
    case '"': *p++ = '"'; break;
    case '\\': *p++ = '\\'; break;
    case '\b': *p++ = 'b'; break;
    case '\t': *p++ = 't'; break;
    case '\n': *p++ = 'n'; break;
    case '\f': *p++ = 'f'; break;
    case '\r': *p++ = 'r'; break;
    default:
      *p++ = 'u';
      *p++ = '0';
      *p++ = '0';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xF];
  }
  return p;
}

// Writes `s` as a JSON string of `size` characters (from quoted_size) at
// `p`, and returns the end.
char* write_quoted(char* p, std::string_view s, std::size_t size) noexcept {
  *p++ = '"';
  if (size == s.size() + 2) {
    // Nothing to escape: the text as it is.
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
  } else {
    const auto* q = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto* end = q + s.size();
    while (q < end) {
      // A word at a time up to the next byte that needs a look: copied
      // whole (its room is there, an escape being longer than its byte),
      // what follows that byte being written again after it.
      if (end - q >= 8) {
        const std::uint64_t special = special_bytes(load8(q));
        std::memcpy(p, q, 8);
        const std::size_t copied = special == 0 ? 8 : bytes_before(special);
        p += copied;
        q += copied;
        if (special == 0) continue;
      }
      const std::uint8_t c = *q++;
      if (kClass[c] != 1) {
        *p++ = static_cast<char>(c);
      } else {
        p = write_escape(p, c);
      }
    }
  }
  *p++ = '"';
  return p;
}

}  // namespace

template <class Out>
bool BasicWriter<Out>::comma_due() {
  if (after_key_) {
    after_key_ = false;
    return false;
  }
  if (has_items_.empty()) return false;
  const bool comma = has_items_.back();
  has_items_.back() = 1;
  return comma;
}

template <class Out>
void BasicWriter<Out>::before_value() {
  if (!pretty_) {
    if (comma_due()) out_.push_back(',');
    return;
  }
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  const std::size_t indent = 2 * has_items_.size();
  char* p = grow((has_items_.back() ? 2 : 1) + indent);
  if (has_items_.back()) *p++ = ',';
  has_items_.back() = 1;
  *p++ = '\n';
  std::memset(p, ' ', indent);
}

template <class Out>
char* BasicWriter<Out>::value_room(std::size_t n) {
  if (pretty_) {
    before_value();
    return grow(n);
  }
  const bool comma = comma_due();
  char* p = grow(n + (comma ? 1 : 0));
  if (comma) *p++ = ',';
  return p;
}

template <class Out>
void BasicWriter<Out>::open(char c) {
  *value_room(1) = c;
  has_items_.push_back(0);
}

template <class Out>
void BasicWriter<Out>::close(char c) {
  const bool had_items = !has_items_.empty() && has_items_.back();
  if (!has_items_.empty()) has_items_.pop_back();
  if (!pretty_ || !had_items) {
    out_.push_back(c);
    return;
  }
  const std::size_t indent = 2 * has_items_.size();
  char* p = grow(indent + 2);
  *p++ = '\n';
  std::memset(p, ' ', indent);
  p[indent] = c;
}

template <class Out>
void BasicWriter<Out>::key(std::string_view name) {
  const std::size_t size = quoted_size(name);
  if (size == 0) {
    failed_ = true;
    return;
  }
  const std::size_t colon = pretty_ ? 2 : 1;
  char* p = write_quoted(value_room(size + colon), name, size);
  *p++ = ':';
  if (pretty_) *p = ' ';
  after_key_ = true;
}

template <class Out>
void BasicWriter<Out>::string(std::string_view s) {
  const std::size_t size = quoted_size(s);
  if (size == 0) {
    failed_ = true;
    return;
  }
  write_quoted(value_room(size), s, size);
}

template <class Out>
bool BasicWriter<Out>::quick_member(std::string_view name, std::string_view value, bool quoted) {
  // The usual compact member: a short key with nothing to escape.
  if (pretty_ || after_key_ || has_items_.empty() || name.size() > kShortKey || !plain(name)) return false;
  std::size_t value_size = value.size();
  if (quoted) {
    value_size = quoted_size(value);
    if (value_size == 0) return false;  // the long way reports it
  }
  char* p = value_room(name.size() + 3 + value_size);
  *p++ = '"';
  // An empty key may come with a null pointer, which memcpy must not get.
  if (!name.empty()) std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = '"';
  *p++ = ':';
  if (quoted) {
    write_quoted(p, value, value_size);
  } else {
    std::memcpy(p, value.data(), value.size());
  }
  return true;
}

template <class Out>
void BasicWriter<Out>::text_member(std::string_view name, std::string_view v) {
  if (quick_member(name, v, true)) return;
  key(name);
  string(v);
}

template <class Out>
void BasicWriter<Out>::literal_member(std::string_view name, std::string_view literal) {
  if (quick_member(name, literal, false)) return;
  key(name);
  std::memcpy(value_room(literal.size()), literal.data(), literal.size());
}

template <class Out>
char* BasicWriter<Out>::keyed_room(Key name, std::size_t n) {
  key(name.name());
  return value_room(n);
}

template <class Out>
void BasicWriter<Out>::key(Key name) {
  key(name.name());
}

template <class Out>
void BasicWriter<Out>::escaped_member(Key name, std::string_view v) {
  const std::size_t size = quoted_size(v);
  if (size == 0) {
    failed_ = true;
    return;
  }
  write_quoted(member_room(name, size), v, size);
}

template <class Out>
void BasicWriter<Out>::member(Key name, std::int64_t v) {
  Digits d(v);
  literal_member(name, d.view());
}

template <class Out>
void BasicWriter<Out>::number_member(std::string_view name, std::int64_t v) {
  Digits d(v);
  literal_member(name, d.view());
}

template <class Out>
void BasicWriter<Out>::number_member(std::string_view name, std::uint64_t v) {
  Digits d(v);
  literal_member(name, d.view());
}

template <class Out>
void BasicWriter<Out>::i64(std::int64_t v) {
  Digits d(v);
  std::memcpy(value_room(d.view().size()), d.view().data(), d.view().size());
}

template <class Out>
void BasicWriter<Out>::u64(std::uint64_t v) {
  Digits d(v);
  std::memcpy(value_room(d.view().size()), d.view().data(), d.view().size());
}

template <class Out>
void BasicWriter<Out>::boolean(bool v) {
  std::memcpy(value_room(v ? 4 : 5), v ? "true" : "false", v ? 4 : 5);
}

template <class Out>
void BasicWriter<Out>::null() {
  std::memcpy(value_room(4), "null", 4);
}

template <class Out>
void BasicWriter<Out>::elements(std::string_view json) {
  if (!json.empty()) std::memcpy(value_room(json.size()), json.data(), json.size());
}

template class BasicWriter<SecretString>;
template class BasicWriter<std::string>;
template class BasicWriter<FixedText>;

}  // namespace keldra::json
