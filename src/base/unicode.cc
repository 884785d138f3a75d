/*
 * Wraps ICU's UTF-8 macros and string functions into the text operations the program needs.
 * Validation, lossy repair and trimming walk the bytes with U8_NEXT or U8_PREV. to_lower_full goes
 * from UTF-8 to UTF-16, lower-cases, and goes back, sizing each buffer with a preflight call
 * first.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "base/secret.h"
#include "base/wipe.h"

namespace keldra {
namespace {

// Decodes one code point at `i`; returns it and advances, or returns a
// negative value for an ill-formed sequence (advancing past its maximal
// subpart).
UChar32 next_code_point(std::string_view s, int32_t& i) noexcept {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view s) noexcept {
  int32_t i = 0;
  // Empty input never enters the loop, so it counts as valid.
  while (static_cast<std::size_t>(i) < s.size()) {
    if (next_code_point(s, i) < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  while (static_cast<std::size_t>(i) < s.size()) {
    int32_t start = i;
    UChar32 c = next_code_point(s, i);
    if (c < 0) {
      // One replacement stands for the whole maximal subpart that U8_NEXT skipped. A lone lead
      // byte followed by an ASCII letter gives one replacement, then the letter.
      out += "\xEF\xBF\xBD";
    } else {
      // Well-formed characters are copied as their original bytes, not re-encoded.
      out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    // An ill-formed sequence ends the trim like any non-space character.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t i = end;
    UChar32 c = 0;
    // U8_PREV moves `i` back to the start of the character before it. `end` only follows when that
    // character is white space.
    U8_PREV(p, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string to_lower_full(std::string_view s) {
  if (s.empty()) return {};
  // The text may be an entry's address: the working copies wipe themselves.
  using WipedUChars = std::vector<UChar, WipingAllocator<UChar>>;
  UErrorCode status = U_ZERO_ERROR;
  int32_t ulen = 0;
  // The preflight has no buffer, so ICU reports the needed length with an overflow status. That
  // status is reset before the real call.
  u_strFromUTF8(nullptr, 0, &ulen, s.data(), static_cast<int32_t>(s.size()), &status);
  status = U_ZERO_ERROR;
  WipedUChars u(static_cast<std::size_t>(ulen) + 1);
  u_strFromUTF8(u.data(), static_cast<int32_t>(u.size()), &ulen, s.data(), static_cast<int32_t>(s.size()), &status);
  // On any failure the input comes back unchanged rather than half converted.
  if (U_FAILURE(status)) return std::string(s);

  status = U_ZERO_ERROR;
  // The empty locale selects the root mapping, which is not tied to any language.
  int32_t llen = u_strToLower(nullptr, 0, u.data(), ulen, "", &status);
  status = U_ZERO_ERROR;
  WipedUChars lower(static_cast<std::size_t>(llen) + 1);
  u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), u.data(), ulen, "", &status);
  if (U_FAILURE(status)) return std::string(s);

  status = U_ZERO_ERROR;
  int32_t blen = 0;
  u_strToUTF8(nullptr, 0, &blen, lower.data(), llen, &status);
  status = U_ZERO_ERROR;
  // `out` is sized exactly, with no room for a terminator, so ICU's not-terminated warning is the
  // expected outcome.
  std::string out(static_cast<std::size_t>(blen), '\0');
  u_strToUTF8(out.data(), blen, &blen, lower.data(), llen, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    wipe_string(out);
    return std::string(s);
  }
  return out;
}

}  // namespace keldra
