/*
 * Tests wrapping a 32-byte data key under a secret and a KDF cost, and unwrapping it with a reason
 * for each refusal. They also cover the strict Base64 text form of the three wrapped fields and
 * the recovery key, which is generated, normalised and then used as a wrap secret. A
 * ScopedRandomSource swaps in a scripted or failing random source, which fixes or breaks the salt
 * and nonce draws and the recovery-key bytes. The last test ties these pieces together: the
 * normalised recovery key is the secret that wraps and unwraps the data key.
 */
#include "keywrap/wrap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace keldra {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }
Bytes vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// Bytes 0xa0 to 0xbf, so a wrong or shifted unwrap result cannot match by chance.
Bytes data_key() {
  Bytes k(32);
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xa0 + i);
  return k;
}

// Cheap costs keep the tests fast; the functions take the cost as given.
constexpr KdfParams kCost{64, 1, 1};
// Differs from kCost only in passes (2 against 1) and stays inside the KDF bounds, so an unwrap
// with it reaches decryption and fails there, not as Params.
constexpr KdfParams kOtherCost{64, 2, 1};
const Bytes kSecret = bytes("hunter2 but longer");

// 16 bytes of salt, a 24-byte XChaCha20-Poly1305 nonce, and 48 bytes of wrap, which is the 32-byte
// key plus its 16-byte tag.
TEST(WrapKey, UnwrapsToTheSameKeyWithTheSameSecretAndCost) {
  auto w = wrap_key(kSecret, kCost, data_key());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->salt.size(), 16u);
  EXPECT_EQ(w->nonce.size(), 24u);
  EXPECT_EQ(w->wrap.size(), 48u);
  auto key = unwrap_key(kSecret, kCost, *w);
  ASSERT_TRUE(key);
  EXPECT_EQ(vec(key->span()), data_key());
}

// Every wrap draws its own salt and nonce, so one key under one secret gives unrelated bytes each
// time.
TEST(WrapKey, TwoWrapsOfOneKeyShareNothing) {
  auto a = wrap_key(kSecret, kCost, data_key());
  auto b = wrap_key(kSecret, kCost, data_key());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->salt, b->salt);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->wrap, b->wrap);
}

TEST(WrapKey, FailsWhenAnyStepFails) {
  {
    test::FailingRandom failing;
    ScopedRandomSource use(failing);
    EXPECT_FALSE(wrap_key(kSecret, kCost, data_key()));
  }
  {
    // The salt is drawn, then the nonce of the seal is not.
    test::ScriptedRandom random;
    // Only one answer is scripted: the 16-byte salt draw takes it, and the nonce draw that follows
    // gets none.
    random.push(Bytes(16, 7));
    ScopedRandomSource use(random);
    EXPECT_FALSE(wrap_key(kSecret, kCost, data_key()));
  }
  // Eleven passes is a cost derive_key refuses.
  EXPECT_FALSE(wrap_key(kSecret, {64, 11, 1}, data_key()));
  // A data key one byte short of 32 is refused.
  EXPECT_FALSE(wrap_key(kSecret, kCost, Bytes(31, 1)));
}

// Params means derivation was refused (cost out of bounds, or a salt under 8 bytes); everything
// that gets a key but fails to open is Decrypt. A short nonce or wrap is Decrypt, like aead_open's
// refusals, and an empty secret still derives a key.
TEST(UnwrapKey, ReportsWhyTheWrapDidNotOpen) {
  auto made = wrap_key(kSecret, kCost, data_key());
  ASSERT_TRUE(made);
  struct Case {
    const char* what;
    Bytes secret;
    KdfParams cost;
    std::function<void(WrappedKey&)> damage;
    UnwrapError error;
  };
  const Case cases[] = {
      {"other secret", bytes("hunter3 but longer"), kCost, [](WrappedKey&) {}, UnwrapError::Decrypt},
      {"empty secret", {}, kCost, [](WrappedKey&) {}, UnwrapError::Decrypt},
      {"other cost in bounds", kSecret, kOtherCost, [](WrappedKey&) {}, UnwrapError::Decrypt},
      {"cost out of bounds", kSecret, {64, 0, 1}, [](WrappedKey&) {}, UnwrapError::Params},
      {"7-byte salt", kSecret, kCost, [](WrappedKey& w) { w.salt.resize(7); }, UnwrapError::Params},
      {"other salt", kSecret, kCost, [](WrappedKey& w) { w.salt[0] ^= 1; }, UnwrapError::Decrypt},
      {"23-byte nonce", kSecret, kCost, [](WrappedKey& w) { w.nonce.resize(23); }, UnwrapError::Decrypt},
      {"15-byte wrap", kSecret, kCost, [](WrappedKey& w) { w.wrap.resize(15); }, UnwrapError::Decrypt},
      {"flipped wrap bit", kSecret, kCost, [](WrappedKey& w) { w.wrap[40] ^= 0x80; }, UnwrapError::Decrypt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so no case affects the next.
    WrappedKey w = *made;
    c.damage(w);
    auto key = unwrap_key(c.secret, c.cost, w);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), c.error);
  }
}

// Builds a wrap the way unwrap_key derives its key (same secret, salt and cost) but seals 31 or 33
// bytes. It authenticates, so Length is checked only after a successful open.
TEST(UnwrapKey, ASealedKeyOfTheWrongLengthIsLength) {
  const Bytes salt(16, 3);
  auto wrapping_key = derive_key(kSecret, salt, kCost);
  ASSERT_TRUE(wrapping_key);
  for (std::size_t len : {31u, 33u}) {
    SCOPED_TRACE(len);
    auto sealed = aead_seal(*wrapping_key, Bytes(len, 9));
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->ciphertext.size(), len + 16);
    auto key = unwrap_key(kSecret, kCost, {salt, sealed->nonce, sealed->ciphertext});
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), UnwrapError::Length);
  }
}

// Base64 gives 4 characters per started 3 bytes: 16 bytes make 6 groups, or 24 characters, and 16
// mod 3 = 1 leaves "=="; 24 bytes make 32 characters and 48 make 64, both unpadded.
TEST(WrappedText, EncodesToPaddedBase64AndDecodesBack) {
  auto w = wrap_key(kSecret, kCost, data_key());
  ASSERT_TRUE(w);
  WrappedKeyText text = encode_wrapped(*w);
  EXPECT_EQ(text.salt.size(), 24u);
  EXPECT_TRUE(text.salt.ends_with("=="));
  EXPECT_EQ(text.nonce.size(), 32u);
  EXPECT_EQ(text.wrap.size(), 64u);
  auto back = decode_wrapped(text.salt, text.nonce, text.wrap);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *w);
}

// One, two and six bytes show two, one and no padding characters.
TEST(WrappedText, EncodesKnownBytes) {
  WrappedKeyText text = encode_wrapped({bytes("f"), bytes("fo"), bytes("foobar")});
  EXPECT_EQ(text.salt, "Zg==");
  EXPECT_EQ(text.nonce, "Zm8=");
  EXPECT_EQ(text.wrap, "Zm9vYmFy");
}

// Each bad text is tried in all three positions, so every field is held to the same rule: padding
// required, no whitespace or NUL, standard alphabet only, and unused trailing bits zero. In
// "AB==", 'B' is 1, which sets a bit that would be dropped.
TEST(WrappedText, DecodesOnlyStrictStandardBase64) {
  const std::string_view good = "AAAAAAAAAAAAAAAAAAAAAA==";
  const std::string_view bad[] = {
      "AAAAAAAAAAAAAAAAAAAAAA",      // padding missing
      "AAAAAAAAAAAAAAAAAAAAAA=",     // padding short
      "AAAAAAAAAAAA\nAAAAAAAAAA==",  // line break
      "AAAAAAAAAAAAAAAAAAAAAA==\n",
      " AAAAAAAAAAAAAAAAAAAAAA==",
      "AAAA AAA",
      "AA-A",  // URL-safe characters
      "AA_A",
      "AB==",  // leftover bits not zero
      "AAB=",
      "A===",
      "AA=A",
      "====",
      "AAAA====",
      "AA==AAAA",
      std::string_view("AA\0A", 4),
  };
  for (std::string_view b : bad) {
    SCOPED_TRACE(testing::PrintToString(std::string(b)));
    EXPECT_FALSE(decode_wrapped(b, good, good));
    EXPECT_FALSE(decode_wrapped(good, b, good));
    EXPECT_FALSE(decode_wrapped(good, good, b));
  }
  // "+/+/" is 62,63,62,63, that is 111110 111111 111110 111111, regrouped as fb ff bf; "AAE=" is
  // 0,0,4, giving bytes 0 and 1 with two zero bits left over.
  auto ok = decode_wrapped("AA==", "AAE=", "+/+/");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->salt, Bytes{0});
  EXPECT_EQ(ok->nonce, (Bytes{0, 1}));
  EXPECT_EQ(ok->wrap, (Bytes{0xfb, 0xff, 0xbf}));
}

// Decoding checks no field lengths.
TEST(WrappedText, ThreeEmptyTextsDecodeToEmptyFields) {
  auto w = decode_wrapped("", "", "");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->salt.empty());
  EXPECT_TRUE(w->nonce.empty());
  EXPECT_TRUE(w->wrap.empty());
  // Such a wrap is refused when used, not when read.
  auto key = unwrap_key(kSecret, kCost, *w);
  ASSERT_FALSE(key);
  // Params, because the empty salt is below the 8 bytes derivation needs.
  EXPECT_EQ(key.error(), UnwrapError::Params);
}

// 20 random bytes make 160 bits, which is 32 Base32 characters; a '-' after every fourth gives 32
// + 7 = 39, with dashes where i % 5 == 4.
TEST(RecoveryKey, IsEightGroupsOfFourBase32Characters) {
  auto a = generate_recovery_key();
  auto b = generate_recovery_key();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  ASSERT_EQ(a->size(), 39u);
  for (std::size_t i = 0; i < a->size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 5 == 4) {
      EXPECT_EQ((*a)[i], '-');
    } else {
      EXPECT_NE(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567").find((*a)[i]), std::string_view::npos);
    }
  }
}

// Fixed bytes make the output checkable: 0xf0 starts with the bits 11110 = 30, which is '6' in the
// alphabet A–Z then 2–7.
TEST(RecoveryKey, EncodesTheDrawnBytesMostSignificantBitsFirst) {
  // python3 -c "import base64; print(base64.b32encode(bytes.fromhex('f0e1d2c3b4a5968778695a4b3c2d1e0f00112233')))"
  test::ScriptedRandom random;
  random.push({0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78, 0x69,
               0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f, 0x00, 0x11, 0x22, 0x33});
  ScopedRandomSource use(random);
  auto key = generate_recovery_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->view(), "6DQ5-FQ5U-UWLI-O6DJ-LJFT-YLI6-B4AB-CIRT");
}

TEST(RecoveryKey, FailsWhenTheRandomSourceFails) {
  test::FailingRandom failing;
  ScopedRandomSource use(failing);
  EXPECT_FALSE(generate_recovery_key());
}

// Only ASCII letters and digits survive, letters upper-cased; every other byte is dropped,
// including each byte of a multibyte UTF-8 sequence, and nothing is checked against the Base32
// alphabet.
TEST(RecoveryKey, NormalisesToUpperCaseAsciiLettersAndDigits) {
  struct Case {
    std::string_view typed, normalised;
  };
  const Case cases[] = {
      {"6DQ5-FQ5U-UWLI-O6DJ-LJFT-YLI6-B4AB-CIRT", "6DQ5FQ5UUWLIO6DJLJFTYLI6B4ABCIRT"},
      {"6dq5 fq5u uwli o6dj ljft yli6 b4ab cirt", "6DQ5FQ5UUWLIO6DJLJFTYLI6B4ABCIRT"},
      {" \t6DQ5-fq5u-UWLI-O6DJ-LJFT-YLI6-B4AB-CIRT\r\n", "6DQ5FQ5UUWLIO6DJLJFTYLI6B4ABCIRT"},
      {"", ""},
      {"-- ,.;:!?/\\ --", ""},
      // Digits outside the Base32 alphabet pass; the length is not checked.
      {"0189-az", "0189AZ"},
      // Non-ASCII characters go whole: é, fullwidth A (EF BC A1), Arabic-Indic 3, an emoji.
      {"\xc3\xa9"
       "A\xef\xbc\xa1"
       "B\xd9\xa3"
       "C\xf0\x9f\x94\x91"
       "D",
       "ABCD"},
      // A stray byte of broken UTF-8 takes no ASCII neighbour with it.
      {"\xc3"
       "A\xe2\x82"
       "B\xbf"
       "C",
       "ABC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
    EXPECT_EQ(normalize_recovery_key(c.typed).view(), c.normalised);
  }
}

// The secret is the normalised 32 characters, not the 39 shown, so any typing that normalises
// alike unwraps the key.
TEST(RecoveryKey, AnyTypingOfTheKeyUnwrapsTheSameDataKey) {
  auto shown = generate_recovery_key();
  ASSERT_TRUE(shown);
  SecretString secret = normalize_recovery_key(shown->view());
  ASSERT_EQ(secret.size(), 32u);
  auto w = wrap_key(secret.bytes(), kCost, data_key());
  ASSERT_TRUE(w);

  std::string lower(shown->view());
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string spaced(shown->view());
  for (char& c : spaced) c = c == '-' ? ' ' : c;
  const std::string typings[] = {std::string(shown->view()), lower, spaced, "  " + std::string(shown->view()) + "\n"};
  for (const auto& typed : typings) {
    SCOPED_TRACE(typed);
    auto key = unwrap_key(normalize_recovery_key(typed).bytes(), kCost, *w);
    ASSERT_TRUE(key);
    EXPECT_EQ(vec(key->span()), data_key());
  }
  // Empty and dash-only typings normalise to an empty secret; it still derives a key, so the wrap
  // fails as Decrypt, not Params.
  for (std::string_view typed : {"", "----"}) {
    auto key = unwrap_key(normalize_recovery_key(typed).bytes(), kCost, *w);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), UnwrapError::Decrypt);
  }
}

}  // namespace
}  // namespace keldra
