#include "base/codec.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_support.h"

namespace keldra {
namespace {

TEST(Base64, StrictDecodingTable) {
  const struct {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"Zg", false, nullptr},      // padding missing
      {"Zg=", false, nullptr},     // short padding
      {"Zh==", false, nullptr},    // leftover bits not zero
      {"Zm9v\n", false, nullptr},  // white space
      {"Zm 9v", false, nullptr},
      {"-_8=", false, nullptr},    // URL-safe characters
      {"Zg==Zg==", false, nullptr},
      {"Zm9\xaa", false, nullptr},  // a byte past ASCII, which libsodium reads as "/"
      {"\xc3\xa9==", false, nullptr},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r && c.bytes) {
      EXPECT_EQ(as_text(r->span()), c.bytes) << c.text;
    }
  }
}

TEST(Base64, EncodesPaddedAndUrlSafeUnpadded) {
  const std::uint8_t raw[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(base64_encode(raw), "+//+");
  EXPECT_EQ(base64url_encode(raw), "-__-");
  EXPECT_EQ(base64_encode(as_bytes("f")), "Zg==");
  EXPECT_EQ(base64url_encode(as_bytes("f")), "Zg");
  auto back = base64url_decode("-__-");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 3u);
}

TEST(Base64, PublicEncoderGivesTheSameText) {
  // Every length up to three full groups, and every byte value.
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::span<const std::uint8_t> part(bytes.data(), n);
    std::string out = "x";
    base64_append_public(out, part);
    ASSERT_EQ(out, "x" + base64_encode(part)) << n;
  }
}

// Long texts go through the vectorised encoder in blocks of 24 bytes: every
// start within a block, every tail, and every 6-bit value in every place.
TEST(Base64, PublicEncoderGivesTheSameTextForLongInput) {
  std::vector<std::uint8_t> bytes(4096);
  std::uint32_t seed = 1;
  for (auto& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  for (std::size_t start = 0; start < 24; ++start) {
    for (std::size_t n : {28, 29, 30, 47, 48, 49, 1000, 4000}) {
      const std::span<const std::uint8_t> part(bytes.data() + start, n);
      std::string out;
      base64_append_public(out, part);
      ASSERT_EQ(out, base64_encode(part)) << start << " " << n;
    }
  }
}

TEST(Base32, Rfc4648Vectors) {
  EXPECT_EQ(base32_encode(as_bytes("")).view(), "");
  EXPECT_EQ(base32_encode(as_bytes("f")).view(), "MY");
  EXPECT_EQ(base32_encode(as_bytes("foobar")).view(), "MZXW6YTBOI");
  std::uint8_t twenty[20] = {};
  twenty[19] = 0x1f;
  EXPECT_EQ(base32_encode(twenty).view(), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA7");
}

TEST(RandomId, SixteenCharactersOrFailure) {
  auto id = random_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 16u);
  EXPECT_EQ(random_id(32)->size(), 43u);
  test::FailingRandom failing;
  ScopedRandomSource scope(failing);
  EXPECT_FALSE(random_id());
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

// The table decoder must accept and refuse exactly what the strict one does.
TEST(Base64, PublicDecoderAgreesWithStrictDecoder) {
  std::vector<std::string> texts = {"", "Zg==", "Zm8=", "Zm9v", "Zg", "Zg=", "Zh==", "Zm9v\n", "-_8=",
                                    "Zg==Zg==", "A===", "AA=A", "====", "AB==", "AAB=", "+/+/", "Zm9vYg=="};
  std::uint32_t seed = 12345;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_ \n";
  for (int n = 0; n < 5000; ++n) {
    seed = seed * 1103515245 + 12345;
    std::string t((seed >> 8) % 13, 'A');
    for (auto& c : t) {
      seed = seed * 1103515245 + 12345;
      c = alphabet[(seed >> 8) % alphabet.size()];
    }
    texts.push_back(t);
  }
  for (const auto& t : texts) {
    auto strict = base64_decode(t);
    auto fast = base64_decode_public(t);
    ASSERT_EQ(strict.has_value(), fast.has_value()) << t;
    // Decoding where the text stands gives the same bytes.
    std::string in_place = t;
    auto n = base64_decode_public_to(in_place, reinterpret_cast<std::uint8_t*>(in_place.data()));
    ASSERT_EQ(strict.has_value(), n.has_value()) << t;
    if (strict) {
      EXPECT_EQ(std::string(as_text(strict->span())), std::string(fast->begin(), fast->end())) << t;
      EXPECT_EQ(std::string(as_text(strict->span())), in_place.substr(0, *n)) << t;
    }
  }
}

}  // namespace
}  // namespace keldra
