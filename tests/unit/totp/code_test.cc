#include "totp/code.h"

#include <gtest/gtest.h>

#include <string>

namespace keldra {
namespace {

// Base32 of the ASCII key "12345678901234567890" used by the RFC test vectors.
constexpr std::string_view kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST(TotpCode, RfcSha1Vectors) {
  const struct {
    std::uint64_t time;
    const char* code;
  } cases[] = {
      {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
      {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(totp_code(kRfcKey, 8, 30, c.time), c.code) << c.time;
  }
}

TEST(TotpCode, DigitsPeriodAndKeyForms) {
  // Six digits keep the leading zero of the value 81804.
  EXPECT_EQ(totp_code(kRfcKey, 6, 30, 1111111109), "081804");
  // Digits clamp to 6..8.
  EXPECT_EQ(totp_code(kRfcKey, 0, 30, 1111111109), "081804");
  EXPECT_EQ(totp_code(kRfcKey, 10, 30, 59), "94287082");
  // The same counter through another period; a period of 0 counts as 1.
  EXPECT_EQ(totp_code(kRfcKey, 8, 60, 118), "94287082");
  EXPECT_EQ(totp_code(kRfcKey, 8, 0, 1), "94287082");
  // Lower case and padding decode alike.
  EXPECT_EQ(totp_code("gezdgnbvgy3tqojqgezdgnbvgy3tqojq====", 8, 30, 59), "94287082");
  // HOTP counters 0 to 2 of the same key (period 1, time = counter).
  EXPECT_EQ(totp_code(kRfcKey, 6, 1, 0), "755224");
  EXPECT_EQ(totp_code(kRfcKey, 6, 1, 1), "287082");
  EXPECT_EQ(totp_code(kRfcKey, 6, 1, 2), "359152");
}

TEST(TotpCode, KeyThatDoesNotDecodeOrIsEmpty) {
  for (std::string_view secret : {"", "=", "====", "A", "GEZ1", "GEZ DG"}) {
    EXPECT_FALSE(totp_code(secret, 6, 30, 59)) << secret;
  }
}

TEST(TotpCode, KeyLongerThanTheHashBlock) {
  // 80 bytes of 0xAA: HMAC hashes such a key first. Expected value from
  // Python's hmac module.
  std::string secret;
  for (int i = 0; i < 16; ++i) secret += "VKVKVKVK";  // 5 bytes of 0xAA each
  EXPECT_EQ(totp_code(secret, 8, 30, 59), "56650725");
}

TEST(Base32Decode, Table) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> bytes;
  } cases[] = {
      {"", ""},
      {"M", ""},  // one character carries no whole byte
      {"ME", "a"},
      {"ME======", "a"},
      {"MFRGG", "abc"},
      {"mfrgg===", "abc"},
      {"MF=RG=G", "abc"},  // "=" is skipped wherever it stands
      {"MZXW6YTBOI", "foobar"},
      {"MZXW6YTBOJ", "foobar"},  // leftover bits dropped, whatever they are
      {"77", "\xff"},
      {"MZXW0", std::nullopt},
      {"MZXW1", std::nullopt},
      {"MZXW8", std::nullopt},
      {"MZXW9", std::nullopt},
      {"MZ XW", std::nullopt},
      {"MZ-XW", std::nullopt},
      {"MZ!XW", std::nullopt},
      {"MZ\xc3\x89XW", std::nullopt},  // É
  };
  for (const auto& c : cases) {
    auto r = base32_decode(c.text);
    ASSERT_EQ(r.has_value(), c.bytes.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(as_text(r->bytes()), *c.bytes) << c.text;
    }
  }
}

TEST(NormalizeTotpSecret, DropsWhiteSpaceAndHyphensOnly) {
  const struct {
    std::string_view typed;
    std::string_view normal;
  } cases[] = {
      {"jbsw y3dp-ehpk\t3pxp", "jbswy3dpehpk3pxp"},
      {"AB\r\nCD\x0b\x0c", "ABCD"},
      {"AB\xc2\xa0" "CD\xc2\x85", "ABCD"},                      // U+00A0, U+0085
      {"A\xe1\x9a\x80" "B\xe2\x80\x80" "C\xe2\x80\x8a" "D", "ABCD"},  // U+1680, U+2000, U+200A
      {"A\xe2\x80\xa8" "B\xe2\x80\xa9" "C\xe2\x80\xaf" "D", "ABCD"},  // U+2028, U+2029, U+202F
      {"A\xe2\x81\x9f" "B\xe3\x80\x80" "C", "ABC"},              // U+205F, U+3000
      // Not White_Space: zero-width space and BOM stay, as do "=" and letters.
      {"A\xe2\x80\x8b" "B\xef\xbb\xbf" "C=", "A\xe2\x80\x8b" "B\xef\xbb\xbf" "C="},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {" \t-\xc2\xa0", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_totp_secret(c.typed).view(), c.normal) << c.typed;
  }
}

TEST(Clamps, DigitsAndPeriod) {
  const std::pair<std::uint32_t, std::uint32_t> digits[] = {{0, 6}, {5, 6}, {6, 6}, {7, 7}, {8, 8}, {9, 8}, {10, 8}};
  for (auto [in, out] : digits) EXPECT_EQ(clamp_digits(in), out) << in;
  const std::pair<std::uint32_t, std::uint32_t> periods[] = {{0, 30},    {1, 5},     {4, 5},          {5, 5},
                                                             {30, 30},   {300, 300}, {301, 300},      {4294967295u, 300}};
  for (auto [in, out] : periods) EXPECT_EQ(clamp_period(in), out) << in;
}

}  // namespace
}  // namespace keldra
