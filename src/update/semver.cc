/*
 * Parses, prints and orders semantic versions. parse_semver splits off build metadata at the first
 * "+" and then the pre-release at the first "-" of what remains, and reads the three numbers last.
 * compare ranks by the numbers, then compares the pre-release and the build metadata one
 * identifier at a time through compare_identifiers.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>

namespace keldra {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// One of the three numbers: digits, no leading zero, fits in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // "0" is accepted; "01" and "" are not. A value too large for std::uint64_t makes from_chars
  // report an error, so it is refused.
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// A dot-separated identifier list; numeric identifiers of a pre-release may
// not have leading zeros (build metadata may).
bool valid_identifiers(std::string_view s, bool pre_release) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // A trailing or doubled dot gives an empty identifier, which fails. "rc.01" fails as a
    // pre-release but passes as build metadata, and "0a" passes as both.
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Digit strings of any length compared by value, then by length so that
// "01" and "1" still differ.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // An all-zero string trims to empty through the min with size. "01" and "1" both trim to "1" and
  // tie on value; then the longer "01" ranks above.
  std::string_view ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  std::string_view tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (auto c = ta.size() <=> tb.size(); c != 0) return c;
  if (auto c = ta <=> tb; c != 0) return c;
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  while (true) {
    // A list that has run out ranks below one that has not, so "rc" < "rc.1"; when both run out
    // together the lists are equal. The bools compare false below true.
    if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
    std::size_t da = a.find('.');
    std::size_t db = b.find('.');
    std::string_view ia = a.substr(0, da);
    std::string_view ib = b.substr(0, db);
    bool na = all_digits(ia);
    bool nb = all_digits(ib);
    // Numeric ranks below alphanumeric: with `a` numeric and `b` not, nb <=> na is false <=> true,
    // which is less. Two alphanumerics compare byte by byte, so uppercase letters rank below
    // lowercase and "-" below both.
    std::strong_ordering c = na && nb ? compare_numeric(ia, ib) : na != nb ? (nb <=> na) : (ia <=> ib);
    if (c != 0) return c;
    a = da == std::string_view::npos ? std::string_view{} : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view{} : b.substr(db + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::size_t plus = text.find('+');
  // Build metadata is cut first so that a "-" inside it is not taken as the pre-release start. The
  // pre-release may itself hold more "-" signs, since only the first is split. "1.2.3-rc.1+b.5"
  // gives build "b.5", pre "rc.1" and core "1.2.3".
  if (plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::nullopt;
    v.build = build;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    std::string_view pre = text.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    v.pre = pre;
    text = text.substr(0, dash);
  }
  std::size_t d1 = text.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  // Fewer than two dots fails. A third dot lands in the patch text, which parse_number then
  // refuses.
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, d1));
  auto minor = parse_number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = parse_number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string to_string(const SemVer& v) {
  std::string s = std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  if (!v.pre.empty()) s += '-' + v.pre;
  if (!v.build.empty()) s += '+' + v.build;
  return s;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // No pre-release ranks above any pre-release of the same numbers.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // Build metadata is compared last, so versions that differ only in it are still unequal; an
  // empty build ranks below any other.
  return compare_identifiers(a.build, b.build);
}

}  // namespace keldra
