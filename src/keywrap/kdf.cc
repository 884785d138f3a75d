#include "keywrap/kdf.h"

#include <argon2.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <limits>

#include "base/env.h"
#include "base/wipe.h"

namespace keldra {
namespace {

constexpr std::uint32_t kMaxMemKib = 524288;  // 512 MiB
constexpr std::uint32_t kMaxIterations = 10;
constexpr std::uint32_t kMaxLanes = 4;
constexpr std::size_t kMinSaltBytes = 8;
constexpr std::size_t kMaxInputBytes = std::numeric_limits<std::uint32_t>::max();

// sodium_init picks the vectorised Argon2 and ChaCha code for this CPU; a
// function-local static makes the one call thread-safe.
bool sodium_ready() noexcept {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Caps a file's claimed cost before any memory is taken.
bool cost_in_bounds(const KdfParams& p) noexcept {
  return p.iterations >= 1 && p.iterations <= kMaxIterations && p.parallelism >= 1 && p.parallelism <= kMaxLanes &&
         p.mem_kib >= 8 && p.mem_kib <= kMaxMemKib && p.mem_kib >= 8 * p.parallelism;
}

// A stack copy of a 32-byte key that is zeroed however the call ends.
class KeyCopy {
 public:
  explicit KeyCopy(std::span<const std::uint8_t> key) noexcept { std::memcpy(bytes_.data(), key.data(), kKeyBytes); }
  ~KeyCopy() { secure_wipe(bytes_.data(), bytes_.size()); }
  KeyCopy(const KeyCopy&) = delete;
  KeyCopy& operator=(const KeyCopy&) = delete;
  const std::uint8_t* data() const noexcept { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kKeyBytes> bytes_{};
};

}  // namespace

std::expected<SecretBytes, CryptoError> derive_key(std::span<const std::uint8_t> secret,
                                                   std::span<const std::uint8_t> salt, const KdfParams& params) {
  if (!cost_in_bounds(params) || salt.size() < kMinSaltBytes || salt.size() > kMaxInputBytes ||
      secret.size() > kMaxInputBytes) {
    return std::unexpected(CryptoError::Kdf);
  }
  // An empty password is allowed, but crypto_pwhash wants a real pointer.
  static constexpr std::uint8_t kNoSecret = 0;
  const std::uint8_t* secret_ptr = secret.empty() ? &kNoSecret : secret.data();
  SecretBytes key(kKeyBytes);
  int rc = -1;
  if (params.parallelism == 1 && salt.size() == crypto_pwhash_SALTBYTES) {
    // Every salt we write is 16 bytes with one lane: libsodium's vectorised
    // Argon2id, about twice as fast as libargon2 here, takes that shape.
    if (sodium_ready()) {
      rc = crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(secret_ptr), secret.size(), salt.data(),
                         params.iterations, std::size_t{params.mem_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13);
    }
  } else {
    // Older files may carry several lanes or another salt length, which
    // crypto_pwhash cannot express.
    rc = argon2id_hash_raw(params.iterations, params.mem_kib, params.parallelism, secret_ptr, secret.size(),
                           salt.data(), salt.size(), key.data(), key.size());
  }
  if (rc != 0) {
    secure_wipe(key.data(), key.size());
    return std::unexpected(CryptoError::Kdf);
  }
  return key;
}

namespace {

// A fresh nonce, once the key and length are known to be sealable.
std::expected<std::vector<std::uint8_t>, CryptoError> seal_nonce(std::span<const std::uint8_t> key,
                                                                 std::size_t plaintext_size) {
  std::vector<std::uint8_t> nonce(kNonceBytes);
  if (!random_fill(nonce)) return std::unexpected(CryptoError::Random);
  if (key.size() != kKeyBytes || plaintext_size > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX ||
      !sodium_ready()) {
    return std::unexpected(CryptoError::Encrypt);
  }
  return nonce;
}

// Seals `plaintext` into `out` (its size plus the tag).
bool seal_into(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
               std::span<const std::uint8_t> plaintext, std::uint8_t* out) noexcept {
  KeyCopy k(key);
  unsigned long long written = 0;
  return crypto_aead_xchacha20poly1305_ietf_encrypt(out, &written, plaintext.data(), plaintext.size(), nullptr, 0,
                                                    nullptr, nonce.data(), k.data()) == 0 &&
         written == plaintext.size() + kTagBytes;
}

}  // namespace

std::expected<Sealed, CryptoError> aead_seal(std::span<const std::uint8_t> key,
                                             std::span<const std::uint8_t> plaintext) {
  auto nonce = seal_nonce(key, plaintext.size());
  if (!nonce) return std::unexpected(nonce.error());
  Sealed out{std::move(*nonce), std::vector<std::uint8_t>(plaintext.size() + kTagBytes)};
  if (!seal_into(key, out.nonce, plaintext, out.ciphertext.data())) return std::unexpected(CryptoError::Encrypt);
  return out;
}

std::expected<std::vector<std::uint8_t>, CryptoError> aead_seal_in_place(std::span<const std::uint8_t> key,
                                                                         std::span<std::uint8_t> data) {
  if (data.size() < kTagBytes) return std::unexpected(CryptoError::Encrypt);
  const auto plaintext = data.first(data.size() - kTagBytes);
  auto nonce = seal_nonce(key, plaintext.size());
  if (!nonce) return std::unexpected(nonce.error());
  // libsodium's one-shot seal allows the ciphertext where the plaintext is.
  if (!seal_into(key, *nonce, plaintext, data.data())) return std::unexpected(CryptoError::Encrypt);
  return nonce;
}

namespace {

// What both opens refuse before decrypting anything.
bool can_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, std::size_t size) noexcept {
  return nonce.size() == kNonceBytes && key.size() == kKeyBytes && size >= kTagBytes && sodium_ready();
}

// Opens `ciphertext` into `plain` (its size less the tag), which may be the
// ciphertext itself: the tag is checked over the ciphertext before any byte
// is written.
bool open_into(const KeyCopy& k, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ciphertext,
               std::uint8_t* plain) noexcept {
  unsigned long long written = 0;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(plain, &written, nullptr, ciphertext.data(), ciphertext.size(),
                                                    nullptr, 0, nonce.data(), k.data()) == 0 &&
         written == ciphertext.size() - kTagBytes;
}

}  // namespace

std::expected<SecretBytes, CryptoError> aead_open(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> ciphertext) {
  if (!can_open(key, nonce, ciphertext.size())) return std::unexpected(CryptoError::Decrypt);
  KeyCopy k(key);
  SecretBytes plain(ciphertext.size() - kTagBytes);
  if (!open_into(k, nonce, ciphertext, plain.data())) return std::unexpected(CryptoError::Decrypt);
  return plain;
}

std::expected<std::span<std::uint8_t>, CryptoError> aead_open_in_place(std::span<const std::uint8_t> key,
                                                                       std::span<const std::uint8_t> nonce,
                                                                       std::span<std::uint8_t> data) {
  if (!can_open(key, nonce, data.size())) return std::unexpected(CryptoError::Decrypt);
  KeyCopy k(key);
  if (!open_into(k, nonce, data, data.data())) return std::unexpected(CryptoError::Decrypt);
  return data.first(data.size() - kTagBytes);
}

}  // namespace keldra
