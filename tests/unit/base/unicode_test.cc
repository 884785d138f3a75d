/*
 * Checks the Unicode helpers by table and by example: strict UTF-8 validity, lossy repair that
 * puts one fixed replacement sequence in place of each bad sequence, trimming of Unicode
 * White_Space at both ends only, and full lower-casing, where one letter may become several code
 * points.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

TEST(Utf8, ValidityTable) {
  const struct {
    std::string_view s;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x94\x91", true},      // U+1F511
      {"\xC3", false},                 // truncated
      {"\xC0\xAF", false},             // overlong "/"
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xFF", false},
  };
  // The case text is printed as a std::string, so a failing row shows its bytes.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.s), c.ok) << testing::PrintToString(std::string(c.s));
}

TEST(Utf8, LossyReplacesEachBadSequence) {
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A lead byte cut off at the end of the text still counts as one bad sequence and gets one
  // replacement.
  EXPECT_EQ(utf8_lossy("ok\xC3"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("  Work\t\n"), "Work");
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80Perso\xE2\x80\xA8"), "Perso");  // NBSP, ideographic space, LS
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // ZWSP is not White_Space
  // Only the ends are trimmed; white space between words stays.
  EXPECT_EQ(trim_white_space(" a b "), "a b");
  EXPECT_EQ(trim_white_space("   "), "");
}

TEST(LowerCase, FullMapping) {
  EXPECT_EQ(to_lower_full("ABC"), "abc");
  EXPECT_EQ(to_lower_full("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  // Full mapping can make the output longer than the input: one code point in, two out.
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");                   // İ → i + combining dot
  EXPECT_EQ(to_lower_full(""), "");
}

}  // namespace
}  // namespace keldra
