/*
 * Tests the minisign reader and verifier against files built byte by byte from a libsodium key
 * pair. TestKey writes a public key file as "Ed", an 8-byte id and the 32-byte key in Base64, and
 * a signature file as "Ed" or "ED", the id and a 64-byte signature, followed by a trusted comment
 * and a global signature over signature plus comment. Malformed cases come from dropping or
 * editing lines, or from patching single payload bytes with patch_payload. Verification is checked
 * for both algorithms against tampered data, foreign keys, a key that reuses the same id, and
 * edited comments.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/codec.h"

namespace keldra {
namespace {

// A key pair made here so the files below can be built byte by byte.
struct TestKey {
  std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
  std::uint8_t id[8];

  explicit TestKey(std::uint8_t id_byte) {
    // sodium_init returns 0 on first setup and 1 if already set up; only -1 is failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    // Every id byte is the same, so two keys built with one byte share an id.
    for (auto& b : id) b = id_byte;
  }

  std::string public_file() const {
    std::vector<std::uint8_t> raw = {'E', 'd'};
    raw.insert(raw.end(), id, id + 8);
    raw.insert(raw.end(), pk, pk + 32);
    return "untrusted comment: minisign public key\n" + base64_encode(raw) + "\n";
  }

  std::string sign(std::string_view data, bool prehash, std::string_view comment = "timestamp:1") const {
    std::uint8_t sig[64];
    // Prehashed signatures sign a 64-byte crypto_generichash (BLAKE2b) digest of the data; legacy
    // ones sign the data itself.
    if (prehash) {
      std::uint8_t hash[64];
      crypto_generichash(hash, sizeof hash, as_bytes(data).data(), data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    } else {
      crypto_sign_detached(sig, nullptr, as_bytes(data).data(), data.size(), sk);
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment text.
    std::vector<std::uint8_t> signed_comment(sig, sig + 64);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    std::uint8_t global[64];
    crypto_sign_detached(global, nullptr, signed_comment.data(), signed_comment.size(), sk);

    // "ED" marks a prehashed signature and "Ed" a legacy one.
    std::vector<std::uint8_t> raw = {'E', static_cast<std::uint8_t>(prehash ? 'D' : 'd')};
    raw.insert(raw.end(), id, id + 8);
    raw.insert(raw.end(), sig, sig + 64);
    return "untrusted comment: signature from test key\n" + base64_encode(raw) + "\ntrusted comment: " +
           std::string(comment) + "\n" + base64_encode(global) + "\n";
  }
};

// Unlike the TOTP fixture's lines_of, text after the last newline is dropped: "a\nb" gives {"a"},
// and "a\n" gives {"a"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// Each line gets a trailing "\n", so join(lines_of(t)) == t for text ending in a newline.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// `line` of `file` with its Base64 payload's byte `index` replaced.
std::string patch_payload(const std::string& file, std::size_t line, std::size_t index, std::uint8_t value) {
  // Decodes the line, replaces one byte and re-encodes it; `line` and `index` must fall within the
  // file and the payload.
  auto lines = lines_of(file);
  auto raw = base64_decode(lines[line]);
  (*raw)[index] = value;
  lines[line] = base64_encode(raw->span());
  return join(lines);
}

TEST(Minisign, ReadsPublicKeyFiles) {
  TestKey key(7);
  auto parsed = parse_public_key(key.public_file());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->key_id[0], 7);
  EXPECT_EQ(0, std::memcmp(parsed->key.data(), key.pk, 32));

  // The same key file with CRLF line ends still parses.
  std::string crlf = lines_of(key.public_file())[0] + "\r\n" + lines_of(key.public_file())[1] + "\r\n";
  EXPECT_TRUE(parse_public_key(crlf));
  // decode_public_key takes Base64 of the whole key file, not just its key line.
  auto via_base64 = decode_public_key(base64_encode(as_bytes(key.public_file())));
  ASSERT_TRUE(via_base64);
  EXPECT_EQ(via_base64->key_id, parsed->key_id);

  const std::string good = key.public_file();
  const auto good_lines = lines_of(good);
  const std::string bad[] = {
      "",
      good_lines[1] + "\n",                                   // no comment line
      "comment: x\n" + good_lines[1] + "\n",                  // comment without its prefix
      good + "extra\n",                                       // a third line
      good_lines[0] + "\n" + good_lines[1].substr(4) + "\n",  // truncated key
      good_lines[0] + "\n" + good_lines[1] + "=\n",           // not Base64
      patch_payload(good, 1, 1, 'D'),                         // "ED" is no key algorithm
  };
  for (const auto& text : bad) {
    auto r = parse_public_key(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), MinisignError::BadKey) << text;
  }
  EXPECT_EQ(decode_public_key("not base64!").error(), MinisignError::BadKey);
}

TEST(Minisign, ReadsSignatureFiles) {
  TestKey key(1);
  auto hashed = parse_signature(key.sign("data", true, "timestamp:42\tfile:pkg.deb"));
  ASSERT_TRUE(hashed);
  EXPECT_TRUE(hashed->prehashed);
  EXPECT_EQ(hashed->trusted_comment, "timestamp:42\tfile:pkg.deb");
  auto legacy = parse_signature(key.sign("data", false));
  ASSERT_TRUE(legacy);
  EXPECT_FALSE(legacy->prehashed);

  const std::string good = key.sign("data", true);
  auto l = lines_of(good);
  const std::string bad[] = {
      join({l[0], l[1], l[2]}),                            // no global signature
      join({l[0], l[1], "comment: x", l[3]}),              // trusted comment without its prefix
      join({"x", l[1], l[2], l[3]}),                       // untrusted comment without its prefix
      join({l[0], l[1], l[2], l[3].substr(0, 40)}),        // short global signature
      join({l[0], l[1].substr(0, 60), l[2], l[3]}),        // short signature
      join({l[0], l[1], l[2], l[3], "more"}),
      patch_payload(good, 1, 1, 'X'),                      // unknown algorithm
      patch_payload(good, 1, 0, 'F'),
  };
  for (const auto& text : bad) {
    auto r = parse_signature(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), MinisignError::BadSignature) << text;
  }
  // "AAAA" decodes to three bytes, far too short for a signature.
  EXPECT_EQ(decode_signature("AAAA").error(), MinisignError::BadSignature);
}

TEST(Minisign, VerifiesBothAlgorithmsAndTheTrustedComment) {
  TestKey key(1);
  TestKey other(2);
  // The same id as `key` but a different key pair, so the id check passes and the signature check
  // must fail.
  TestKey same_id(1);  // another key that claims the same id
  auto pk = *parse_public_key(key.public_file());
  const std::string data = "!<arch>\npackage bytes";
  auto bytes = as_bytes(data);

  for (bool prehash : {true, false}) {
    SCOPED_TRACE(prehash ? "prehashed" : "legacy");
    const std::string sig = key.sign(data, prehash);
    EXPECT_TRUE(verify_signature(pk, *parse_signature(sig), bytes));

    std::string flipped = data;
    // Flipping one bit of byte 9 in the data must break both algorithms.
    flipped[9] ^= 1;
    EXPECT_EQ(verify_signature(pk, *parse_signature(sig), as_bytes(flipped)).error(), MinisignError::Invalid);
    // A foreign id is reported as KeyMismatch, whereas a matching id with the wrong key gives
    // Invalid.
    EXPECT_EQ(verify_signature(pk, *parse_signature(other.sign(data, prehash)), bytes).error(),
              MinisignError::KeyMismatch);
    EXPECT_EQ(verify_signature(pk, *parse_signature(same_id.sign(data, prehash)), bytes).error(),
              MinisignError::Invalid);

    // The same signature read under the other algorithm does not hold.
    auto swapped = *parse_signature(sig);
    swapped.prehashed = !prehash;
    EXPECT_EQ(verify_signature(pk, swapped, bytes).error(), MinisignError::Invalid);

    // An edited trusted comment or global signature fails the global check.
    auto l = lines_of(sig);
    // Rebuilds the file with a different trusted comment but the original global signature.
    auto edited = *parse_signature(join({l[0], l[1], "trusted comment: timestamp:2", l[3]}));
    EXPECT_EQ(verify_signature(pk, edited, bytes).error(), MinisignError::Invalid);
    auto bad_global = *parse_signature(sig);
    bad_global.global_signature[0] ^= 1;
    EXPECT_EQ(verify_signature(pk, bad_global, bytes).error(), MinisignError::Invalid);
  }
}

}  // namespace
}  // namespace keldra
