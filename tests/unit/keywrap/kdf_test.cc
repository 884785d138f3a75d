#include "keywrap/kdf.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace keldra {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

std::string describe(const KdfParams& p) {
  return std::to_string(p.mem_kib) + "/" + std::to_string(p.iterations) + "/" + std::to_string(p.parallelism);
}

// libargon2 called directly: the reference the fast path must agree with.
Bytes reference_argon2id(const Bytes& secret, const Bytes& salt, const KdfParams& p) {
  Bytes out(32);
  EXPECT_EQ(argon2id_hash_raw(p.iterations, p.mem_kib, p.parallelism, secret.data(), secret.size(), salt.data(),
                              salt.size(), out.data(), out.size()),
            ARGON2_OK);
  return out;
}

const Bytes kPassword = bytes("correct horse battery staple");
const Bytes kSalt16 = bytes("0123456789abcdef");

TEST(DeriveKey, RefusesCostsOutsideTheBounds) {
  const KdfParams refused[] = {
      {524289, 5, 1}, {UINT32_MAX, 1, 1}, {65536, 0, 1}, {65536, 11, 1}, {64, UINT32_MAX, 1},
      {65536, 3, 0},  {65536, 3, 5},      {7, 1, 1},     {0, 1, 1},      {31, 1, 4},
  };
  for (const auto& p : refused) {
    SCOPED_TRACE(describe(p));
    auto key = derive_key(kPassword, kSalt16, p);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), CryptoError::Kdf);
  }
}

// Both back ends must give one key for one input: the level costs' shape
// (one lane, 3/4/5 passes) goes through libsodium, the rest through libargon2.
TEST(DeriveKey, AgreesWithLibargon2AtTheEdgesAndInEveryShape) {
  const KdfParams cases[] = {
      {8, 1, 1}, {32, 1, 4}, {256, 3, 1}, {258, 4, 1}, {1024, 5, 1}, {64, 10, 1}, {100, 2, 3}, {96, 3, 2},
  };
  for (const auto& p : cases) {
    SCOPED_TRACE(describe(p));
    auto key = derive_key(kPassword, kSalt16, p);
    ASSERT_TRUE(key);
    EXPECT_EQ(vec(key->span()), reference_argon2id(kPassword, kSalt16, p));
  }
}

TEST(DeriveKey, AcceptsTheThreeLevelCosts) {
  const KdfParams levels[] = {{65536, 3, 1}, {262144, 4, 1}, {524288, 5, 1}};
  Bytes previous;
  for (const auto& p : levels) {
    SCOPED_TRACE(describe(p));
    auto key = derive_key(kPassword, kSalt16, p);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 32u);
    EXPECT_NE(vec(key->span()), previous);
    previous = vec(key->span());
  }
}

// Expected keys come from Debian's argon2 tool (package argon2,
// 0~20171227), e.g. for the first row:
//   printf 'password' | argon2 somesaltsomesalt -id -t 3 -k 64 -p 1 -l 32 -r
TEST(DeriveKey, MatchesTheArgon2CommandLineTool) {
  struct Case {
    std::string_view salt;
    KdfParams params;
    std::string_view key;
  };
  const Case cases[] = {
      // 16-byte salt, one lane: the libsodium path against an independent implementation.
      {"somesaltsomesalt", {64, 3, 1}, "6164c739a04e17de34a80bee65c6a58f4b8a240cbf5652f4a79e35ae02b7c616"},
      // 70 KiB rounds down to 68 blocks.
      {"somesaltsomesalt", {70, 4, 1}, "56e336192c0ab17e2f6c5c7bf893560bb42dadbc8e7e4a6714e4c390c07e35cd"},
      // An 8-byte salt and a 20-byte salt take the libargon2 path.
      {"somesalt", {64, 3, 1}, "b9e3bfda58fb95f1e1e479af4e01bfade5a0dba34d400a254f770462674169e6"},
      {"saltsaltsaltsaltsalt", {8, 1, 1}, "2bada7288fe5d6e238a1276b2af404037ddd0e785939e9bd6ea1f2b519ddf74a"},
      // Four lanes, 100 KiB rounded down to 96 blocks.
      {"somesaltsomesalt", {100, 2, 4}, "2b4a2d70f03a8b6ba084e3aeccdbef28a1405b52732bc4d994d9430e58049dc3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.salt) + " " + describe(c.params));
    auto key = derive_key(bytes("password"), bytes(c.salt), c.params);
    ASSERT_TRUE(key);
    EXPECT_EQ(vec(key->span()), hex(c.key));
  }
}

TEST(DeriveKey, SaltOfSevenBytesIsRefusedAndEightAccepted) {
  constexpr KdfParams cost{64, 1, 1};
  for (std::size_t len : {0u, 7u}) {
    auto key = derive_key(kPassword, Bytes(len, 0x5a), cost);
    ASSERT_FALSE(key) << len;
    EXPECT_EQ(key.error(), CryptoError::Kdf);
  }
  EXPECT_TRUE(derive_key(kPassword, Bytes(8, 0x5a), cost));
}

TEST(DeriveKey, IsDeterministicAndDependsOnEveryInput) {
  constexpr KdfParams cost{64, 1, 1};
  auto a = derive_key(kPassword, kSalt16, cost);
  auto b = derive_key(kPassword, kSalt16, cost);
  Bytes other_salt = kSalt16;
  other_salt[15] ^= 1;
  auto c = derive_key(kPassword, other_salt, cost);
  auto empty = derive_key({}, kSalt16, cost);
  ASSERT_TRUE(a && b && c && empty);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_NE(*a, *empty);
  EXPECT_EQ(vec(empty->span()), reference_argon2id({}, kSalt16, cost));
}

// XChaCha20-Poly1305 vector A.3.1 of the IETF XChaCha draft. The draft seals
// with associated data, which this program never uses; the ciphertext does
// not depend on it, the tag does. The tag without associated data is from
// Debian's python3-nacl:
//   /usr/bin/python3 - <<'EOF'
//   from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt as seal
//   pt = (b"Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
//         b"sunscreen would be it.")
//   print(seal(pt, None, bytes(range(0x40, 0x58)), bytes(range(0x80, 0xa0)))[-16:].hex())
//   EOF
// The same call with the draft's associated data 50515253c0c1c2c3c4c5c6c7
// gives the draft's ciphertext and its tag c0875924c1c7987947deafd8780acf49.
TEST(Aead, SealsTheDraftVectorWithTheNonceFromTheRandomSource) {
  const std::string_view plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const Bytes body =
      hex("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c670"
          "8c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9"
          "768812f615c68b13b52e");
  const Bytes tag = hex("f7e62efbf45089db18f9c8a3f0e41e5f");

  test::ScriptedRandom random;
  random.push(nonce);
  random.push(nonce);
  ScopedRandomSource use(random);
  auto sealed = aead_seal(key, bytes(plaintext));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->nonce, nonce);
  ASSERT_EQ(sealed->ciphertext.size(), plaintext.size() + 16);
  EXPECT_EQ(Bytes(sealed->ciphertext.begin(), sealed->ciphertext.end() - 16), body);
  EXPECT_EQ(Bytes(sealed->ciphertext.end() - 16, sealed->ciphertext.end()), tag);
  // Sealed where it stands, with room for the tag: the same bytes.
  Bytes sealed_in_place = bytes(plaintext);
  sealed_in_place.resize(sealed_in_place.size() + 16);
  auto in_place_nonce = aead_seal_in_place(key, sealed_in_place);
  ASSERT_TRUE(in_place_nonce);
  EXPECT_EQ(*in_place_nonce, nonce);
  EXPECT_EQ(sealed_in_place, sealed->ciphertext);

  Bytes stored = body;
  stored.insert(stored.end(), tag.begin(), tag.end());
  auto opened = aead_open(key, nonce, stored);
  ASSERT_TRUE(opened);
  EXPECT_EQ(as_text(opened->span()), plaintext);
  auto in_place = aead_open_in_place(key, nonce, stored);
  ASSERT_TRUE(in_place);
  EXPECT_EQ(in_place->data(), stored.data());
  EXPECT_EQ(as_text(*in_place), plaintext);
}

const Bytes kKey(32, 0x42);

TEST(Aead, SealsWithFreshNoncesAndOpensBack) {
  const Bytes plain = bytes("entry data");
  auto a = aead_seal(kKey, plain);
  auto b = aead_seal(kKey, plain);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->nonce.size(), 24u);
  EXPECT_EQ(a->ciphertext.size(), plain.size() + 16);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  for (const auto* s : {&*a, &*b}) {
    auto opened = aead_open(kKey, s->nonce, s->ciphertext);
    ASSERT_TRUE(opened);
    EXPECT_EQ(vec(opened->span()), plain);
  }
}

TEST(Aead, EmptyPlaintextSealsToATagAlone) {
  auto sealed = aead_seal(kKey, {});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->ciphertext.size(), 16u);
  auto opened = aead_open(kKey, sealed->nonce, sealed->ciphertext);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Aead, OpenRefusesAnythingButTheSealedBytesUnderTheirKey) {
  const Bytes plain = bytes("entry data");
  auto sealed = aead_seal(kKey, plain);
  ASSERT_TRUE(sealed);
  struct Case {
    const char* what;
    Bytes key, nonce, ciphertext;
  };
  auto flip = [](Bytes b, std::size_t i) {
    b[i] ^= 0x01;
    return b;
  };
  const Bytes& n = sealed->nonce;
  const Bytes& c = sealed->ciphertext;
  Bytes nonce23(n.begin(), n.end() - 1);
  Bytes nonce25 = n;
  nonce25.push_back(0);
  const Case cases[] = {
      {"23-byte nonce", kKey, nonce23, c},
      {"25-byte nonce", kKey, nonce25, c},
      {"15-byte ciphertext", kKey, n, Bytes(c.begin(), c.begin() + 15)},
      {"empty ciphertext", kKey, n, {}},
      {"wrong key", Bytes(32, 0x43), n, c},
      {"31-byte key", Bytes(31, 0x42), n, c},
      {"flipped ciphertext bit", kKey, n, flip(c, 0)},
      {"flipped tag bit", kKey, n, flip(c, c.size() - 1)},
      {"flipped nonce bit", kKey, flip(n, 23), c},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto opened = aead_open(k.key, k.nonce, k.ciphertext);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), CryptoError::Decrypt);
    Bytes in_place = k.ciphertext;
    auto opened_in_place = aead_open_in_place(k.key, k.nonce, in_place);
    ASSERT_FALSE(opened_in_place);
    EXPECT_EQ(opened_in_place.error(), CryptoError::Decrypt);
  }
}

TEST(Aead, SealReportsItsFailures) {
  {
    test::FailingRandom failing;
    ScopedRandomSource use(failing);
    auto sealed = aead_seal(kKey, bytes("x"));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), CryptoError::Random);
  }
  auto sealed = aead_seal(Bytes(31, 0x42), bytes("x"));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), CryptoError::Encrypt);

  Bytes room(17);
  EXPECT_EQ(aead_seal_in_place(Bytes(31, 0x42), room).error(), CryptoError::Encrypt);
  Bytes no_room(15);
  EXPECT_EQ(aead_seal_in_place(kKey, no_room).error(), CryptoError::Encrypt);
  test::FailingRandom failing;
  ScopedRandomSource use(failing);
  EXPECT_EQ(aead_seal_in_place(kKey, room).error(), CryptoError::Random);
}

}  // namespace
}  // namespace keldra
