/*
 * A pull reader over JSON bytes. The caller walks the document with begin_object/next_key or
 * begin_array/next_element, reads each value with a typed read_* call, and ends with finish(). The
 * cursor p_ moves through the input. kinds_ and depth_ form a stack of open containers, capped at
 * kMaxDepth. first_ records whether the current container still expects its first item, which
 * decides whether a comma is due. Strings take a fast path when they are plain ASCII. Otherwise
 * scan_string validates a string with a NullSink before a second pass writes it anywhere. A type
 * mismatch consumes the offending value through describe_value so the error can name it.
 */
#include "json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

#include "json/detail.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keldra::json {
namespace {

// Bytes that stand for themselves inside a string: printable ASCII and DEL,
// but not the quotation mark and the reverse solidus.
constexpr std::array<std::uint8_t, 256> kPlain = [] {
  std::array<std::uint8_t, 256> t{};
  // 0x20 through 0x7F are plain. Control bytes and bytes 0x80 and above are not.
  for (int c = 0x20; c < 0x80; ++c) t[c] = 1;
  t['"'] = 0;
  t['\\'] = 0;
  return t;
}();

// Swallows what a string scan produces when only validation is wanted.
struct NullSink {
  void append(const char*, std::size_t) noexcept {}
  void push_back(char) noexcept {}
};

// Any byte that is not a hex digit gives -1.
int hex_digit(std::uint8_t c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p`, or -1.
long hex4(const std::uint8_t* p) noexcept {
  // The caller must make sure four bytes are there. "00e9" gives 233.
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

template <class Sink>
void put_code_point(Sink& sink, std::uint32_t cp) {
  // 0xE9 takes the two-byte branch: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving
  // 0xA9. Callers never pass a surrogate, and a surrogate pair yields at most 0x10FFFF.
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  sink.append(buf, n);
}

bool is_digit(std::uint8_t c) noexcept { return c >= '0' && c <= '9'; }

// Moves `p` past a run of plain string bytes: sixteen at a time where SSE2
// is there, then eight at a time while it can (a word goes through whole
// when none of its bytes is below 0x20, a quote, a reverse solidus or 0x80
// and above), then byte by byte.
inline const std::uint8_t* skip_plain(const std::uint8_t* p, const std::uint8_t* end) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare: below 0x20 catches control bytes and 0x80 and above.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), _mm_cmplt_epi8(x, space));
    const int mask = _mm_movemask_epi8(special);
    // Bit k of the mask is byte k of the block, so the lowest set bit is the first special byte.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    const std::uint64_t quote = x ^ (kOnes * '"');
    const std::uint64_t backslash = x ^ (kOnes * '\\');
    // Subtracting 0x20 from a byte below 0x20 borrows, so the high bit is set in (x - 0x20) & ~x.
    // For 0x1F: 0xFF & 0xE0. The quote and backslash terms find zero bytes of the XOR the same
    // way. Or-ing in x itself flags bytes 0x80 and above.
    const std::uint64_t special = ((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) |
                                  ((backslash - kOnes) & ~backslash) | x;
    // Any hit, even one caused by a borrow from a neighbouring byte, hands over to the exact byte
    // loop below.
    if (special & kHigh) break;
    p += 8;
  }
  while (p < end && kPlain[*p]) ++p;
  return p;
}

// Whether `name` stands at `p`. Names are short: words, then bytes, beat a
// call to memcmp.
bool same_bytes(const std::uint8_t* p, std::string_view name) noexcept {
  // The caller must guarantee that name.size() bytes can be read at `p`.
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, name.data() + i, 8);
    if (a != b) return false;
  }
  for (; i < name.size(); ++i) {
    if (p[i] != static_cast<std::uint8_t>(name[i])) return false;
  }
  return true;
}

// Appends by growing the buffer and copying into it: a range insert into a
// wiping buffer constructs byte by byte.
template <class Out>
struct AppendSink {
  Out& out;
  // resize zero-fills the new room, and memcpy then overwrites it in one step.
  void append(const char* p, std::size_t n) {
    if (n == 0) return;
    const std::size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, p, n);
  }
  void push_back(char c) { out.push_back(c); }
};

}  // namespace

double Number::to_double() const noexcept {
  double d = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  (void)ptr;
  // std::from_chars leaves `d` unchanged on out_of_range, so the sign of the limit is worked out
  // by hand. "1e400" gives infinity, "-1e-400" gives -0.0, and a 400-digit integer gives infinity.
  if (ec != std::errc::result_out_of_range) return d;
  // Out of range: decide between overflow and underflow from the exponent's
  // sign, or, without an exponent, from whether the whole part is zero.
  const std::size_t e = text.find_first_of("eE");
  bool tiny;
  if (e != std::string_view::npos) {
    tiny = e + 1 < text.size() && text[e + 1] == '-';
  } else {
    const std::string_view whole = text.substr(negative ? 1 : 0);
    tiny = whole.starts_with("0");
  }
  const double v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  return negative ? -v : v;
}

// begin_ is only kept so that offset() can report byte positions in errors.
Reader::Reader(std::span<const std::uint8_t> text) noexcept
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

Reader::Reader(std::string_view text) noexcept : Reader(as_bytes(text)) {}

Reader::~Reader() = default;

// The offset is the cursor's position at the moment the error is made.
Error Reader::error(ErrorKind kind) const {
  Error e;
  e.kind = kind;
  e.offset = offset();
  return e;
}

// Only the first byte is classified, and nothing is consumed. Whether the rest of the value is
// well formed is decided by the call that reads it.
std::expected<Type, Error> Reader::peek() {
  skip_white_space();
  if (p_ == end_) return std::unexpected(error(ErrorKind::Syntax));
  switch (*p_) {
    case '{': return Type::Object;
    case '[': return Type::Array;
    case '"': return Type::String;
    case 't':
    case 'f': return Type::Bool;
    case 'n': return Type::Null;
    default:
      if (*p_ == '-' || is_digit(*p_)) return Type::Number;
      return std::unexpected(error(ErrorKind::Syntax));
  }
}

std::expected<void, Error> Reader::begin_object() {
  const auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Type::Object) return std::unexpected(type_error("a map"));
  // The depth check comes before the push, so kinds_ never holds more than kMaxDepth entries.
  if (depth_ == kMaxDepth) return std::unexpected(error(ErrorKind::Depth));
  kinds_[depth_++] = 1;
  // A fresh container's first item takes no leading comma.
  first_ = true;
  ++p_;
  return {};
}

std::expected<void, Error> Reader::begin_array() {
  const auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Type::Array) return std::unexpected(type_error("a sequence"));
  if (depth_ == kMaxDepth) return std::unexpected(error(ErrorKind::Depth));
  kinds_[depth_++] = 0;
  first_ = true;
  ++p_;
  return {};
}

std::expected<bool, Error> Reader::next_key(std::string_view& key) {
  if (depth_ == 0 || kinds_[depth_ - 1] != 1) return std::unexpected(error(ErrorKind::Syntax));
  skip_white_space();
  if (p_ == end_) return std::unexpected(error(ErrorKind::Syntax));
  if (*p_ == '}') {
    ++p_;
    --depth_;
    // The closed container was itself one value of its parent, so the parent's next item needs a
    // comma.
    first_ = false;
    return false;
  }
  if (!first_) {
    if (*p_ != ',') return std::unexpected(error(ErrorKind::Syntax));
    ++p_;
    skip_white_space();
  }
  first_ = false;
  if (p_ == end_ || *p_ != '"') return std::unexpected(error(ErrorKind::Syntax));
  // A key with no escape is a view into the input and costs no copy.
  if (const std::uint8_t* close = plain_string_end(); close != nullptr) {
    key = std::string_view(reinterpret_cast<const char*>(p_ + 1), static_cast<std::size_t>(close - p_ - 1));
    p_ = close + 1;
  } else {
    // The first pass only validates. The second pass writes into key_, and it only runs on a
    // string already known to be good. The returned view into key_ stays valid until the next
    // escaped key.
    const std::uint8_t* start = p_;
    NullSink none;
    const auto escaped = scan_string(none);
    if (!escaped) return std::unexpected(escaped.error());
    p_ = start;
    key_.clear();
    AppendSink<SecretString> sink{key_};
    (void)scan_string(sink);  // validated above
    key = key_.view();
  }
  skip_white_space();
  if (p_ == end_ || *p_ != ':') return std::unexpected(error(ErrorKind::Syntax));
  ++p_;
  return true;
}

// Matches only a key written without escapes. It moves the cursor past the colon only on a match,
// and reports any mismatch or malformed text as plain false. For `, "id" :` and "id": at least 4
// bytes are needed, with quotes at p[0] and p[3].
bool Reader::next_key_is(std::string_view name) noexcept {
  if (depth_ == 0 || kinds_[depth_ - 1] != 1) return false;
  const std::uint8_t* p = past_white_space(p_, end_);
  if (!first_) {
    if (p == end_ || *p != ',') return false;
    p = past_white_space(p + 1, end_);
  }
  if (static_cast<std::size_t>(end_ - p) < name.size() + 2 || *p != '"' || p[name.size() + 1] != '"') return false;
  if (!same_bytes(p + 1, name)) return false;
  p = past_white_space(p + name.size() + 2, end_);
  if (p == end_ || *p != ':') return false;
  p_ = p + 1;
  first_ = false;
  return true;
}

// True leaves the cursor before the element, which the caller must then read. White space after
// the comma is skipped by the reading call's peek.
std::expected<bool, Error> Reader::next_element() {
  if (depth_ == 0 || kinds_[depth_ - 1] != 0) return std::unexpected(error(ErrorKind::Syntax));
  skip_white_space();
  if (p_ == end_) return std::unexpected(error(ErrorKind::Syntax));
  if (*p_ == ']') {
    ++p_;
    --depth_;
    first_ = false;
    return false;
  }
  if (!first_) {
    if (*p_ != ',') return std::unexpected(error(ErrorKind::Syntax));
    ++p_;
  }
  first_ = false;
  return true;
}

// The cursor is on the opening quotation mark. Checks the string, hands its
// unescaped content to `sink` and returns whether it held any escape.
template <class Sink>
std::expected<bool, Error> Reader::scan_string(Sink& sink) {
  ++p_;
  bool escaped = false;
  // `run` marks the start of input bytes not yet given to the sink. It is flushed before each
  // escape and before the closing quote.
  const std::uint8_t* run = p_;
  for (;;) {
    p_ = skip_plain(p_, end_);
    if (p_ == end_) return std::unexpected(error(ErrorKind::Syntax));
    const std::uint8_t c = *p_;
    // A valid multibyte character stays inside the pending run and reaches the sink as its
    // original bytes.
    if (c >= 0x80) {
      const std::size_t n = detail::utf8_sequence_length(p_, end_);
      if (n == 0) return std::unexpected(error(ErrorKind::Utf8));
      p_ += n;
      continue;
    }
    sink.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
    if (c == '"') {
      ++p_;
      return escaped;
    }
    if (c != '\\') return std::unexpected(error(ErrorKind::Syntax));  // raw control character
    escaped = true;
    if (end_ - p_ < 2) return std::unexpected(error(ErrorKind::Syntax));
    switch (p_[1]) {
      case '"': sink.push_back('"'); break;
      case '\\': sink.push_back('\\'); break;
      case '/': sink.push_back('/'); break;
      case 'b': sink.push_back('\b'); break;
      case 'f': sink.push_back('\f'); break;
      case 'n': sink.push_back('\n'); break;
      case 'r': sink.push_back('\r'); break;
      case 't': sink.push_back('\t'); break;
      case 'u': {
        if (end_ - p_ < 6) return std::unexpected(error(ErrorKind::Syntax));
        const long hi = hex4(p_ + 2);
        if (hi < 0) return std::unexpected(error(ErrorKind::Syntax));
        std::uint32_t cp = static_cast<std::uint32_t>(hi);
        // A low surrogate with no high one before it cannot be turned into UTF-8.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error(ErrorKind::Utf8));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // Only a low surrogate escape may follow a high one.
          if (end_ - p_ < 12 || p_[6] != '\\' || p_[7] != 'u') return std::unexpected(error(ErrorKind::Utf8));
          const long lo = hex4(p_ + 8);
          if (lo < 0) return std::unexpected(error(ErrorKind::Syntax));
          if (lo < 0xDC00 || lo > 0xDFFF) return std::unexpected(error(ErrorKind::Utf8));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
          // Skips the first escape. The +4 and +2 below then cover the second.
          p_ += 6;
        }
        put_code_point(sink, cp);
        p_ += 4;  // with the 2 below: the whole \uXXXX
        break;
      }
      default: return std::unexpected(error(ErrorKind::Syntax));
    }
    p_ += 2;
    run = p_;
  }
}

// The cursor is on an opening quotation mark. The closing one when only
// plain bytes stand between them (the usual string: ASCII, no escape), else
// nullptr and the string needs the full scan.
const std::uint8_t* Reader::plain_string_end() const noexcept {
  // skip_plain stops at the first byte that is not plain. The string is fully plain only if that
  // byte is the closing quote.
  const std::uint8_t* close = skip_plain(p_ + 1, end_);
  return close < end_ && *close == '"' ? close : nullptr;
}

template <class Out>
std::expected<void, Error> Reader::read_string_into(Out& out) {
  // The cursor already being on a quote spares the peek. Otherwise peek skips white space and
  // checks the type.
  if (p_ == end_ || *p_ != '"') {  // the usual string follows at once
    const auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Type::String) return std::unexpected(type_error("a string"));
  }
  AppendSink<Out> sink{out};
  const std::uint8_t* start = p_;
  const std::uint8_t* close = plain_string_end();
  if (close != nullptr) {
    p_ = close + 1;
  } else {
    NullSink none;
    const auto escaped = scan_string(none);
    if (!escaped) return std::unexpected(escaped.error());
    if (*escaped) {
      // Unescaping only shrinks the text, so one allocation holds it.
      out.clear();
      // The raw length between the quotes bounds the unescaped one: "a\nb" has 4 raw bytes and
      // unescapes to 3.
      out.reserve(static_cast<std::size_t>(p_ - start - 2));
      p_ = start;
      (void)scan_string(sink);  // validated above
      return {};
    }
  }
  // With no escape, the content is exactly the input bytes between the quotes.
  const auto* text = reinterpret_cast<const char*>(start + 1);
  const auto size = static_cast<std::size_t>(p_ - start - 2);
  if constexpr (std::is_same_v<Out, std::string>) {
    out.assign(text, size);
  } else if (out.capacity() == 0) {
    out = Out(text, size);  // a block of the exact size, filled once
  } else {
    // clear wipes the old content and keeps the block for reuse.
    out.clear();
    sink.append(text, size);
  }
  return {};
}

std::expected<void, Error> Reader::read_string(SecretString& out) { return read_string_into(out); }
std::expected<void, Error> Reader::read_string(std::string& out) { return read_string_into(out); }

// The result points into the input when there is no escape, and into `scratch` otherwise. It lives
// only as long as the one it points into.
std::expected<std::string_view, Error> Reader::read_string_view(std::string& scratch) {
  const auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Type::String) return std::unexpected(type_error("a string"));
  const std::uint8_t* start = p_;
  NullSink none;
  const auto escaped = scan_string(none);
  if (!escaped) return std::unexpected(escaped.error());
  if (!*escaped)
    return std::string_view(reinterpret_cast<const char*>(start + 1), static_cast<std::size_t>(p_ - start - 2));
  p_ = start;
  scratch.clear();
  AppendSink<std::string> sink{scratch};
  (void)scan_string(sink);  // validated above
  return std::string_view(scratch);
}

std::expected<void, Error> Reader::read(std::optional<std::string>& out) {
  const auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t == Type::Null) {
    out.reset();
    return scan_literal("null");
  }
  if (*t != Type::String) return std::unexpected(type_error("a string or null"));
  return read_string(out.emplace());
}

// Only the word's own bytes are compared. What follows, as in "nullx", is judged by the next call.
std::expected<void, Error> Reader::scan_literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
    return std::unexpected(error(ErrorKind::Syntax));
  }
  p_ += word.size();
  return {};
}

std::expected<bool, Error> Reader::read_bool() {
  const auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Type::Bool) return std::unexpected(type_error("a boolean"));
  const bool value = *p_ == 't';
  if (auto r = value ? scan_literal("true") : scan_literal("false"); !r) return std::unexpected(r.error());
  return value;
}

std::expected<void, Error> Reader::read_null() {
  const auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Type::Null) return std::unexpected(type_error("null"));
  return scan_literal("null");
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
std::expected<Number, Error> Reader::scan_number() {
  const std::uint8_t* start = p_;
  Number n;
  if (p_ < end_ && *p_ == '-') {
    n.negative = true;
    ++p_;
  }
  if (p_ == end_ || !is_digit(*p_)) return std::unexpected(error(ErrorKind::Syntax));
  if (*p_ == '0') {
    ++p_;
    // JSON forbids "01". A lone "0" is allowed.
    if (p_ < end_ && is_digit(*p_)) return std::unexpected(error(ErrorKind::Syntax));  // leading zero
  } else {
    // Nineteen digits always fit in 64 bits: only a longer run is read
    // again with checks (wrapping on the first pass is harmless).
    const std::uint8_t* digits = p_;
    const std::uint8_t* q = p_;
    std::uint64_t m = 0;
    for (; q < end_ && is_digit(*q); ++q) m = m * 10 + (*q - '0');
    p_ = q;
    // The largest 19-digit number, 9999999999999999999, is below the 20-digit
    // 18446744073709551615.
    if (q - digits <= 19) {
      n.magnitude = m;
    } else {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      constexpr std::uint64_t kMaxTenth = kMax / 10, kMaxLast = kMax % 10;
      for (q = digits; q < p_; ++q) {
        const std::uint64_t d = *q - '0';
        // kMaxTenth is 1844674407370955161 and kMaxLast is 5. So 18446744073709551616 overflows on
        // its last digit, 6.
        if (n.magnitude > kMaxTenth || (n.magnitude == kMaxTenth && d > kMaxLast)) {
          n.overflow = true;
          // The first pass already moved p_ past every digit, so stopping early here loses no
          // input.
          break;
        }
        n.magnitude = n.magnitude * 10 + d;
      }
    }
  }
  if (p_ < end_ && *p_ == '.') {
    // A fraction or exponent makes the number a float. The magnitude then holds only the whole
    // part.
    n.integer = false;
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) return std::unexpected(error(ErrorKind::Syntax));
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    n.integer = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return std::unexpected(error(ErrorKind::Syntax));
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  // The text is a view into the input, from the sign to the last digit.
  n.text = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
  return n;
}

std::expected<Number, Error> Reader::read_number() {
  const auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Type::Number) return std::unexpected(type_error("a number"));
  return scan_number();
}

std::expected<Number, Error> Reader::integer_value(std::string_view expected) {
  const auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Type::Number) return std::unexpected(type_error(expected));
  const std::uint8_t* start = p_;
  auto n = scan_number();
  if (!n) return n;
  if (!n->integer) {
    // Rewinding lets type_error describe the whole number from its start.
    p_ = start;
    return std::unexpected(type_error(expected));
  }
  return n;
}

namespace {

Error range_error(std::size_t offset, const Number& n, std::string_view expected) {
  Error e;
  e.kind = ErrorKind::Range;
  e.offset = offset;
  e.expected = expected;
  e.found.kind = Found::Kind::Integer;
  e.found.text = SecretString(n.text);
  return e;
}

}  // namespace

std::expected<std::uint32_t, Error> Reader::read_u32() {
  // The error offset points at the number itself, past any white space before it.
  const std::size_t at = (skip_white_space(), offset());
  const auto n = integer_value("u32");
  if (!n) return std::unexpected(n.error());
  // "-0" is a negative number too: no sign is allowed where an unsigned one is due.
  if (n->overflow || n->negative || n->magnitude > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(range_error(at, *n, "u32"));
  }
  return static_cast<std::uint32_t>(n->magnitude);
}

std::expected<std::uint64_t, Error> Reader::read_u64() {
  const std::size_t at = (skip_white_space(), offset());
  const auto n = integer_value("u64");
  if (!n) return std::unexpected(n.error());
  if (n->overflow || n->negative) return std::unexpected(range_error(at, *n, "u64"));
  return n->magnitude;
}

std::expected<std::int64_t, Error> Reader::read_i64() {
  const std::size_t at = (skip_white_space(), offset());
  const auto n = integer_value("i64");
  if (!n) return std::unexpected(n.error());
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A negative value may reach 2^63. For example, -9223372036854775808 passes.
  if (n->overflow || n->magnitude > kMaxPositive + (n->negative ? 1 : 0)) {
    return std::unexpected(range_error(at, *n, "i64"));
  }
  if (!n->negative) return static_cast<std::int64_t>(n->magnitude);
  // Negating 2^63 as int64 would overflow, so the minimum is returned directly.
  if (n->magnitude == kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(n->magnitude);
}

// Works iteratively on the same kinds_ stack, so skipping is held to kMaxDepth just as reading is.
// `base` is the depth to return to.
std::expected<void, Error> Reader::skip_value() {
  const std::size_t base = depth_;
  std::string_view key;
  for (;;) {
    const auto t = peek();
    if (!t) return std::unexpected(t.error());
    std::expected<void, Error> r;
    switch (*t) {
      case Type::Object: r = begin_object(); break;
      case Type::Array: r = begin_array(); break;
      case Type::Null: r = scan_literal("null"); break;
      case Type::Bool: r = scan_literal(*p_ == 't' ? "true" : "false"); break;
      case Type::Number: {
        const auto n = scan_number();
        if (!n) r = std::unexpected(n.error());
        break;
      }
      case Type::String: {
        NullSink none;
        const auto s = scan_string(none);
        if (!s) r = std::unexpected(s.error());
        break;
      }
    }
    if (!r) return r;
    // Move on to the next value inside the skipped one, closing what ends.
    for (;;) {
      // Reaching `base` means the skipped value is complete. A scalar at base returns after one
      // pass.
      if (depth_ == base) return {};
      // False closes a container, and the loop then tries the parent. True means another item
      // follows, and the outer loop reads it.
      const auto more = kinds_[depth_ - 1] ? next_key(key) : next_element();
      if (!more) return std::unexpected(more.error());
      if (*more) break;
    }
  }
}

// Consumes scalars only. For an array or object, only the type is taken, and the cursor stays on
// its opening bracket.
std::expected<Found, Error> Reader::describe_value() {
  const auto t = peek();
  if (!t) return std::unexpected(t.error());
  Found f;
  switch (*t) {
    case Type::Null:
      if (auto r = scan_literal("null"); !r) return std::unexpected(r.error());
      f.kind = Found::Kind::Null;
      break;
    case Type::Bool: {
      const bool value = *p_ == 't';
      if (auto r = scan_literal(value ? "true" : "false"); !r) return std::unexpected(r.error());
      f.kind = Found::Kind::Bool;
      f.text = SecretString(std::string_view(value ? "true" : "false"));
      break;
    }
    case Type::Number: {
      const auto n = scan_number();
      if (!n) return std::unexpected(n.error());
      if (n->integer) {
        f.kind = Found::Kind::Integer;
        f.text = SecretString(n->text);
      } else {
        f.kind = Found::Kind::Float;
        // The float is re-formatted from its value, so "6.50" is shown as 6.5.
        f.text = SecretString(std::string_view(detail::format_float(n->to_double())));
      }
      break;
    }
    case Type::String: {
      f.kind = Found::Kind::String;
      // The buffer serves as the sink directly. On an error it is dropped, and its destructor
      // wipes whatever was written.
      const auto s = scan_string(f.text);
      if (!s) return std::unexpected(s.error());
      break;
    }
    case Type::Array: f.kind = Found::Kind::Array; break;
    case Type::Object: f.kind = Found::Kind::Object; break;
  }
  return f;
}

Error Reader::type_error(std::string_view expected) {
  skip_white_space();
  Error e = error(ErrorKind::Type);
  e.expected = expected;
  auto found = describe_value();
  // When the value is itself malformed, its syntax or UTF-8 error replaces the type error.
  if (!found) return std::move(found.error());  // the value itself is malformed
  e.found = std::move(*found);
  return e;
}

std::expected<void, Error> Reader::finish() {
  // A container still open at the end is a syntax error. Only white space may follow the value.
  if (depth_ != 0) return std::unexpected(error(ErrorKind::Syntax));
  skip_white_space();
  if (p_ != end_) return std::unexpected(error(ErrorKind::Trailing));
  return {};
}

}  // namespace keldra::json
