#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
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

// aead_seal for a long content, sealed where it stands a piece at a time so
// that what is sealed can be used while the rest is (the vault file is
// written as its content is sealed): the same nonce, ciphertext and tag as
// aead_seal gives. The key's working copies are wiped when it goes.
class PieceSealer {
 public:
  // Draws the nonce for a plaintext of `plaintext_size` bytes; the failures
  // of aead_seal.
  static std::expected<PieceSealer, CryptoError> begin(std::span<const std::uint8_t> key, std::size_t plaintext_size);
  PieceSealer(PieceSealer&&) noexcept;
  PieceSealer& operator=(PieceSealer&&) noexcept;
  ~PieceSealer();

  const std::vector<std::uint8_t>& nonce() const noexcept { return nonce_; }
  // Seals the next piece of the plaintext where it stands. Every piece but
  // the last is a whole number of 64-byte blocks; together they are the
  // plaintext_size bytes given to begin().
  void seal(std::span<std::uint8_t> piece) noexcept;
  // seal() in its two steps, for callers that run them on two threads:
  // encipher() a piece where it stands, `offset` bytes into the plaintext
  // (a multiple of 64), in any order and from any thread; authenticate()
  // the enciphered pieces in order, on one thread.
  void encipher(std::span<std::uint8_t> piece, std::size_t offset) const noexcept;
  void authenticate(std::span<const std::uint8_t> ciphertext) noexcept;
  // Once every piece is sealed, writes the 16-byte tag at `tag`.
  void finish(std::uint8_t* tag) noexcept;

 private:
  struct State;
  PieceSealer(std::vector<std::uint8_t> nonce, std::unique_ptr<State> state) noexcept;
  std::vector<std::uint8_t> nonce_;
  std::unique_ptr<State> state_;
};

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

// aead_open for a long content, opened by several threads at once: the tag
// is checked over the whole ciphertext on one thread while others decipher
// parts of it elsewhere, with the same result as aead_open. What is
// deciphered is not to be used before authentic() has said yes. Both calls
// may run at the same time on any threads. The key's working copies are
// wiped when it goes.
class PieceOpener {
 public:
  // For `sealed`, the ciphertext with its tag last, which must stay as it
  // is while the opener is used. Decrypt for what aead_open refuses without
  // decrypting: a nonce that is not 24 bytes, a key that is not 32 bytes, a
  // ciphertext under 16 bytes.
  static std::expected<PieceOpener, CryptoError> begin(std::span<const std::uint8_t> key,
                                                       std::span<const std::uint8_t> nonce,
                                                       std::span<const std::uint8_t> sealed);
  PieceOpener(PieceOpener&&) noexcept;
  PieceOpener& operator=(PieceOpener&&) noexcept;
  ~PieceOpener();

  // The plaintext's length: the sealed bytes less the tag.
  std::size_t size() const noexcept { return sealed_.size() - kTagBytes; }
  // Whether the tag is the ciphertext's under this key and nonce.
  bool authentic() const noexcept;
  // Writes the plaintext's bytes from `offset` on to `out`, which may be
  // where those bytes of the ciphertext stand; any offset and length
  // within size().
  void decipher(std::size_t offset, std::span<std::uint8_t> out) const noexcept;

 private:
  struct State;
  PieceOpener(std::span<const std::uint8_t> sealed, std::unique_ptr<State> state) noexcept;
  std::span<const std::uint8_t> sealed_;
  std::unique_ptr<State> state_;
};

// aead_open where the ciphertext stands, for contents of megabytes: `data`
// holds the ciphertext and is left holding the plaintext in its first
// data.size() - 16 bytes, which are returned. The same failures as
// aead_open; `data` then holds nothing of use. The caller wipes it.
std::expected<std::span<std::uint8_t>, CryptoError> aead_open_in_place(std::span<const std::uint8_t> key,
                                                                       std::span<const std::uint8_t> nonce,
                                                                       std::span<std::uint8_t> data);

}  // namespace keldra
