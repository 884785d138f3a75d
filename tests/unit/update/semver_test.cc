/*
 * Pins parse_semver to strict three-part versions. Each accepted text must print back byte for
 * byte through to_string. The file also pins the comparison operators with a chain of versions in
 * rising order.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldra {
namespace {

// A parsed value must print back exactly as given, so pre-release and build parts are kept
// verbatim.
TEST(SemVer, ParsesOnlyStrictVersions) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"0.58.57", true},
      {"0.0.0", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0+20130313144700", true},
      {"1.0.0-beta+exp.sha.5114f85", true},
      {"1.0.0+001", true},  // leading zeros are fine in build metadata
      {"18446744073709551615.0.0", true},
      {"", false},
      {"1", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-01", false},  // numeric pre-release identifier with a leading zero
      {"1.2.3-a..b", false},
      {"1.2.3-a_b", false},
      {"1.2.3+a+b", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"v1.2.3", false},
      {"-1.2.3", false},
      {"1.-2.3", false},
      {"18446744073709551616.0.0", false},  // overflows 64 bits
  };
  // A row fails on either mismatch: a version rejected that should parse, or one accepted that
  // should not.
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v) {
      EXPECT_EQ(to_string(*v), c.text);
    }
  }
}

// The chain makes several demands. Numeric identifiers compare by value, so beta.2 < beta.11. A
// shorter identifier list sorts first, so alpha < alpha.1. Pre-releases sort below their release.
// Build metadata orders too: 0.58.57 < 0.58.57+build.1 < 0.58.57+build.2.
TEST(SemVer, OrdersReleases) {
  // Each strictly below the next.
  const std::vector<const char*> chain = {
      "0.9.0",          // numbers compare as numbers, not text
      "0.58.56",        "0.58.57-alpha",  "0.58.57-alpha.1", "0.58.57-alpha.beta", "0.58.57-beta",
      "0.58.57-beta.2", "0.58.57-beta.11", "0.58.57-rc.1",   "0.58.57",           "0.58.57+build.1",
      "0.58.57+build.2", "0.58.58",       "0.59.0",          "1.0.0-99999999999999999999",
      "1.0.0-100000000000000000000",      "1.0.0",           "10.0.0",
  };
  // Every pair with i < j is checked in both directions, so the operators must agree with each
  // other as well as with the listed order.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto a = parse_semver(chain[i]);
    ASSERT_TRUE(a) << chain[i];
    // Equality of a value with itself, which the strict checks below cannot show.
    EXPECT_TRUE(*a == *a) << chain[i];
    for (std::size_t j = i + 1; j < chain.size(); ++j) {
      auto b = parse_semver(chain[j]);
      ASSERT_TRUE(b) << chain[j];
      EXPECT_LT(*a, *b) << chain[i] << " < " << chain[j];
      EXPECT_GT(*b, *a) << chain[j] << " > " << chain[i];
    }
  }
}

}  // namespace
}  // namespace keldra
