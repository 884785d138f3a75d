/*
 * Tests the codecs against fixed vectors and against libsodium as a reference. Base64 decoding
 * must be strict about padding, leftover bits, white space and alphabet. The encoder is checked at
 * every length up to 300 and at every start within its 24-byte blocks. The decoder is checked,
 * also over its own input, on fixed and pseudo-random texts. Base32 uses RFC 4648 vectors, and
 * random_id must report a failing random source.
 */
#include "base/codec.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <string>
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
    // Refused cases carry a null `bytes`, so only accepted ones compare content.
    if (r && c.bytes) {
      EXPECT_EQ(as_text(r->span()), c.bytes) << c.text;
    }
  }
}

TEST(Base64, EncodesPaddedAndUrlSafeUnpadded) {
  const std::uint8_t raw[] = {0xfb, 0xff, 0xfe};
  // 0xfb 0xff 0xfe split into 6-bit values 62, 63, 63, 62. These are "+//+" in the standard
  // alphabet and "-__-" in the URL-safe one.
  EXPECT_EQ(base64_encode(raw), "+//+");
  EXPECT_EQ(base64url_encode(raw), "-__-");
  EXPECT_EQ(base64_encode(as_bytes("f")), "Zg==");
  EXPECT_EQ(base64url_encode(as_bytes("f")), "Zg");
  auto back = base64url_decode("-__-");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 3u);
}

// libsodium's codec, strict with padding: the reference the table codec
// must agree with.
std::string reference_encode(std::span<const std::uint8_t> bytes) {
  // The reported length includes the terminating NUL, which pop_back drops.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::optional<std::string> reference_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return std::nullopt;  // libsodium reads these as "/"
  }
  // Three bytes per group plus three spare: "Zm9v" gets 6 bytes, then is resized to the 3 decoded.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // A null ignore set rejects white space. Checking `end` rejects text left after padding, such as
  // the second group of "Zg==Zg==".
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Every length up to three full groups, and, through the vectorised
// encoder's blocks of 24 bytes, every start within a block, every tail, and
// every 6-bit value in every place: the reference's text.
TEST(Base64, EncoderGivesTheReferenceText) {
  std::vector<std::uint8_t> bytes(4096);
  std::uint32_t seed = 1;
  // A fixed-seed linear congruential generator, so every run tests the same bytes.
  for (auto& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  for (std::size_t n = 0; n <= 300; ++n) {
    const std::span<const std::uint8_t> part(bytes.data(), n);
    ASSERT_EQ(base64_encode(part), reference_encode(part)) << n;
  }
  for (std::size_t start = 0; start < 24; ++start) {
    // 28 to 30 bytes cross one block boundary, 47 to 49 surround two full blocks, and the large
    // sizes exercise the main loop. The largest start plus size stays within the 4096 bytes.
    for (std::size_t n : {28, 29, 30, 47, 48, 49, 1000, 4000}) {
      const std::span<const std::uint8_t> part(bytes.data() + start, n);
      // The trailing '!' is a sentinel: it must survive, proving nothing is written past
      // base64_length(n).
      std::string out(base64_length(n) + 1, '!');
      const char* end = base64_encode_to(part, out.data());
      ASSERT_EQ(end, out.data() + base64_length(n));
      ASSERT_EQ(out, reference_encode(part) + "!") << start << " " << n;
    }
  }
}

TEST(Base32, Rfc4648Vectors) {
  EXPECT_EQ(base32_encode(as_bytes("")).view(), "");
  EXPECT_EQ(base32_encode(as_bytes("f")).view(), "MY");
  EXPECT_EQ(base32_encode(as_bytes("foobar")).view(), "MZXW6YTBOI");
  std::uint8_t twenty[20] = {};
  twenty[19] = 0x1f;
  // 160 bits make exactly 32 characters with no padding. The final 5 bits are 0x1f, index 31,
  // which is '7'.
  EXPECT_EQ(base32_encode(twenty).view(), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA7");
}

TEST(RandomId, SixteenCharactersOrFailure) {
  auto id = random_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 16u);
  // 43 is the unpadded base64url length of 32 bytes (256 bits over 6 bits per character, rounded
  // up).
  EXPECT_EQ(random_id(32)->size(), 43u);
  test::FailingRandom failing;
  ScopedRandomSource scope(failing);
  EXPECT_FALSE(random_id());
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

// The decoder accepts and refuses exactly what the reference does, with
// the same bytes, also when it decodes where the text stands.
TEST(Base64, DecoderAgreesWithTheReference) {
  std::vector<std::string> texts = {"", "Zg==", "Zm8=", "Zm9v", "Zg", "Zg=", "Zh==", "Zm9v\n", "-_8=",
                                    "Zg==Zg==", "A===", "AA=A", "====", "AB==", "AAB=", "+/+/", "Zm9vYg==",
                                    "Zm9\xaa", "\xc3\xa9=="};
  std::uint32_t seed = 12345;
  // The alphabet mixes both variants' symbols, padding, space, newline and a byte past ASCII, so
  // random texts reach every refusal.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_ \n\x80";
  for (int n = 0; n < 5000; ++n) {
    seed = seed * 1103515245 + 12345;
    // Random lengths run from 0 to 12, covering lengths that are and are not multiples of 4.
    std::string t((seed >> 8) % 13, 'A');
    for (auto& c : t) {
      seed = seed * 1103515245 + 12345;
      c = alphabet[(seed >> 8) % alphabet.size()];
    }
    texts.push_back(t);
  }
  for (const auto& t : texts) {
    const auto expected = reference_decode(t);
    const auto decoded = base64_decode(t);
    ASSERT_EQ(decoded.has_value(), expected.has_value()) << t;
    std::string in_place = t;
    // Output starts at the text's first byte. Four characters yield at most three bytes, so
    // writing stays behind reading.
    const auto n = base64_decode_to(in_place, reinterpret_cast<std::uint8_t*>(in_place.data()));
    ASSERT_EQ(n.has_value(), expected.has_value()) << t;
    if (expected) {
      EXPECT_EQ(std::string(as_text(decoded->span())), *expected) << t;
      // Only the first *n bytes are decoded output; the rest is leftover text.
      EXPECT_EQ(in_place.substr(0, *n), *expected) << t;
    }
  }
}

}  // namespace
}  // namespace keldra
