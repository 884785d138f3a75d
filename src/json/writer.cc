#include "json/writer.h"

#include <array>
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

// True when none of the 8 bytes needs a look of its own: all below 0x80, none
// a control character, '"' or '\\'. A byte that does is always caught (a
// borrow can only flag more bytes, never fewer).
bool plain8(const std::uint8_t* p) noexcept {
  constexpr std::uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const std::uint64_t below_space = w - 0x20 * k01;
  const std::uint64_t quote = (w ^ ('"' * k01)) - k01;
  const std::uint64_t backslash = (w ^ ('\\' * k01)) - k01;
  return ((w | below_space | quote | backslash) & k80) == 0;
}

constexpr std::size_t kShortKey = 60;

// Nothing in `s` needs escaping or a UTF-8 check.
bool plain(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto* end = p + s.size();
  for (; end - p >= 8; p += 8) {
    if (!plain8(p)) return false;
  }
  for (; p < end; ++p) {
    if (kClass[*p] != 0) return false;
  }
  return true;
}

}  // namespace

template <class Out>
void BasicWriter<Out>::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = 1;
  if (pretty_) {
    out_.push_back('\n');
    for (std::size_t i = 0; i < has_items_.size(); ++i) raw("  ");
  }
}

template <class Out>
void BasicWriter<Out>::open(char c) {
  before_value();
  out_.push_back(c);
  has_items_.push_back(0);
}

template <class Out>
void BasicWriter<Out>::close(char c) {
  const bool had_items = !has_items_.empty() && has_items_.back();
  if (!has_items_.empty()) has_items_.pop_back();
  if (pretty_ && had_items) {
    out_.push_back('\n');
    for (std::size_t i = 0; i < has_items_.size(); ++i) raw("  ");
  }
  out_.push_back(c);
}

template <class Out>
void BasicWriter<Out>::key(std::string_view name) {
  // The usual compact key: a short name with nothing to escape goes out
  // with its comma, quotes and colon in one append.
  if (!pretty_ && !after_key_ && !has_items_.empty() && name.size() <= kShortKey && plain(name)) {
    char buf[kShortKey + 4];
    std::size_t n = 0;
    if (has_items_.back()) buf[n++] = ',';
    has_items_.back() = 1;
    buf[n++] = '"';
    // An empty key may come with a null pointer, which memcpy must not get.
    if (!name.empty()) std::memcpy(buf + n, name.data(), name.size());
    n += name.size();
    buf[n++] = '"';
    buf[n++] = ':';
    raw(std::string_view(buf, n));
    after_key_ = true;
    return;
  }
  before_value();
  escaped(name);
  if (pretty_) {
    raw(": ");
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

template <class Out>
void BasicWriter<Out>::string(std::string_view s) {
  before_value();
  escaped(s);
}


template <class Out>
void BasicWriter<Out>::escaped(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto* end = p + s.size();
  const auto* run = p;
  out_.push_back('"');
  while (p < end) {
    if (end - p >= 8 && plain8(p)) {
      p += 8;
      continue;
    }
    const std::uint8_t cls = kClass[*p];
    if (cls == 0) {
      ++p;
      continue;
    }
    if (cls == 2) {
      const std::size_t n = detail::utf8_sequence_length(p, end);
      if (n == 0) {
        failed_ = true;
        return;
      }
      p += n;
      continue;
    }
    raw(std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)));
    const std::uint8_t c = *p++;
    run = p;
    out_.push_back('\\');
    switch (c) {
      case '"': out_.push_back('"'); break;
      case '\\': out_.push_back('\\'); break;
      case '\b': out_.push_back('b'); break;
      case '\t': out_.push_back('t'); break;
      case '\n': out_.push_back('n'); break;
      case '\f': out_.push_back('f'); break;
      case '\r': out_.push_back('r'); break;
      default: {
        const char u[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        raw(std::string_view(u, sizeof u));
      }
    }
  }
  raw(std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)));
  out_.push_back('"');
}

template <class Out>
void BasicWriter<Out>::i64(std::int64_t v) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

template <class Out>
void BasicWriter<Out>::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

template <class Out>
void BasicWriter<Out>::boolean(bool v) {
  before_value();
  raw(v ? "true" : "false");
}

template <class Out>
void BasicWriter<Out>::null() {
  before_value();
  raw("null");
}

template class BasicWriter<SecretString>;
template class BasicWriter<std::string>;

}  // namespace keldra::json
