#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldra {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-"
// and optional build metadata after "+", each a dot-separated list of
// identifiers made of ASCII letters, digits and "-".
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // "" when there is none
  std::string build;  // "" when there is none
};

// Strict parse: no leading zeros in the three numbers or in numeric
// pre-release identifiers, no empty identifiers, nothing around the text.
std::optional<SemVer> parse_semver(std::string_view text);

// The canonical text, e.g. "1.2.3-rc.1+build.5".
std::string to_string(const SemVer& v);

// Release order: the three numbers, then the pre-release (a version without
// one ranks above the same version with one; identifiers compared one by one,
// numeric ones as numbers and below alphanumeric ones), then the build
// metadata (none ranks lowest), so that only identical versions are equal.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

inline bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) { return compare(a, b); }

}  // namespace keldra
