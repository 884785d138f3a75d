#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "base/secret.h"

namespace keldra {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;

// Argon2id cost of one derivation.
struct KdfParams {
  std::uint32_t mem_kib = 0;      // memory in KiB (m)
  std::uint32_t iterations = 0;   // passes (t)
  std::uint32_t parallelism = 0;  // lanes (p)

  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

enum class CryptoError : std::uint8_t {
  Kdf,      // derivation refused or failed
  Encrypt,  // the cipher failed
  Decrypt,  // wrong nonce length, short ciphertext, or failed tag check
  Random,   // the random source failed
};

// A 32-byte Argon2id (v0x13) key of `secret` and `salt`. Costs outside
// 1..10 passes, 1..4 lanes, 8*lanes..524288 KiB are refused before anything
// is allocated, as are salts under 8 bytes and inputs of 2^32 bytes or more.
// Every failure is Kdf.
std::expected<SecretBytes, CryptoError> derive_key(std::span<const std::uint8_t> secret,
                                                   std::span<const std::uint8_t> salt, const KdfParams& params);

struct Sealed {
  std::vector<std::uint8_t> nonce;       // 24 fresh random bytes
  std::vector<std::uint8_t> ciphertext;  // plaintext length + 16 (tag last)
};

// XChaCha20-Poly1305 under a 32-byte key with a fresh random nonce and no
// associated data. Random when the random source fails, Encrypt otherwise
// (a key that is not 32 bytes included).
std::expected<Sealed, CryptoError> aead_seal(std::span<const std::uint8_t> key,
                                             std::span<const std::uint8_t> plaintext);

// aead_seal where the plaintext stands, for contents of megabytes: `data`
// holds the plaintext in its first data.size() - 16 bytes, the rest being
// room for the tag, and is left holding the ciphertext. Returns the fresh
// nonce; the same failures as aead_seal (Encrypt, too, for `data` shorter
// than the tag). The caller wipes `data` either way.
std::expected<std::vector<std::uint8_t>, CryptoError> aead_seal_in_place(std::span<const std::uint8_t> key,
                                                                         std::span<std::uint8_t> data);

// Reverses aead_seal. Decrypt for a nonce that is not 24 bytes, a key that
// is not 32 bytes, a ciphertext under 16 bytes, or a failed tag check.
std::expected<SecretBytes, CryptoError> aead_open(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> ciphertext);

// aead_open where the ciphertext stands, for contents of megabytes: `data`
// holds the ciphertext and is left holding the plaintext in its first
// data.size() - 16 bytes, which are returned. The tag is checked over the
// whole ciphertext before a byte of it is deciphered. The same failures as
// aead_open; `data` then holds nothing of use. The caller wipes it.
std::expected<std::span<std::uint8_t>, CryptoError> aead_open_in_place(std::span<const std::uint8_t> key,
                                                                       std::span<const std::uint8_t> nonce,
                                                                       std::span<std::uint8_t> data);

}  // namespace keldra
