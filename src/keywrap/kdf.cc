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

// XChaCha20-Poly1305 as libsodium builds it: a subkey from HChaCha20 over
// the first 16 nonce bytes; ChaCha20 (IETF) under it with four zero bytes
// and the last 8 nonce bytes as its nonce, block 0 keying Poly1305 and the
// plaintext enciphered from block 1 on; the tag over the ciphertext padded
// to 16 bytes, then the lengths of the (empty) associated data and of the
// ciphertext, 64-bit little-endian.
namespace {

// The working keys of one message: the subkey, the inner nonce, and
// Poly1305 keyed from block 0, ready for the ciphertext. Wiped when it goes.
struct Stream {
  std::array<std::uint8_t, crypto_core_hchacha20_OUTPUTBYTES> subkey{};
  std::array<std::uint8_t, crypto_stream_chacha20_ietf_NONCEBYTES> inner_nonce{};
  crypto_onetimeauth_poly1305_state mac{};

  // `key` is 32 bytes and `nonce` 24, as checked by the caller.
  Stream(std::span<const std::uint8_t> key, const std::uint8_t* nonce) noexcept {
    KeyCopy k(key);
    std::array<std::uint8_t, 64> block0{};
    crypto_core_hchacha20(subkey.data(), nonce, k.data(), nullptr);
    std::memcpy(inner_nonce.data() + 4, nonce + crypto_core_hchacha20_INPUTBYTES, 8);
    crypto_stream_chacha20_ietf(block0.data(), block0.size(), inner_nonce.data(), subkey.data());
    crypto_onetimeauth_poly1305_init(&mac, block0.data());
    secure_wipe(block0.data(), block0.size());
  }
  ~Stream() { secure_wipe(this, sizeof *this); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Enciphers or deciphers `n` bytes from `in` to `out` (which may be
  // `in`), starting `block` 64-byte blocks into the plaintext.
  void xor_blocks(std::uint8_t* out, const std::uint8_t* in, std::size_t n, std::uint64_t block) const noexcept {
    crypto_stream_chacha20_ietf_xor_ic(out, in, n, inner_nonce.data(), static_cast<std::uint32_t>(1 + block),
                                       subkey.data());
  }
};

// Ends a tag whose Poly1305 has taken `length` bytes of ciphertext.
void finish_tag(crypto_onetimeauth_poly1305_state& mac, std::uint64_t length, std::uint8_t* tag) noexcept {
  static constexpr std::uint8_t kZeros[16] = {};
  crypto_onetimeauth_poly1305_update(&mac, kZeros, (16 - length % 16) % 16);
  std::uint8_t lengths[16] = {};  // associated data: none
  for (int i = 0; i < 8; ++i) lengths[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  crypto_onetimeauth_poly1305_update(&mac, lengths, sizeof lengths);
  crypto_onetimeauth_poly1305_final(&mac, tag);
}

}  // namespace

struct PieceSealer::State : Stream {
  using Stream::Stream;
  std::uint64_t sealed = 0;
};

PieceSealer::PieceSealer(std::vector<std::uint8_t> nonce, std::unique_ptr<State> state) noexcept
    : nonce_(std::move(nonce)), state_(std::move(state)) {}
PieceSealer::PieceSealer(PieceSealer&&) noexcept = default;
PieceSealer& PieceSealer::operator=(PieceSealer&&) noexcept = default;
PieceSealer::~PieceSealer() = default;

std::expected<PieceSealer, CryptoError> PieceSealer::begin(std::span<const std::uint8_t> key,
                                                           std::size_t plaintext_size) {
  auto nonce = seal_nonce(key, plaintext_size);
  if (!nonce) return std::unexpected(nonce.error());
  auto s = std::make_unique<State>(key, nonce->data());
  return PieceSealer(std::move(*nonce), std::move(s));
}

void PieceSealer::seal(std::span<std::uint8_t> piece) noexcept {
  encipher(piece, state_->sealed);
  authenticate(piece);
}

void PieceSealer::encipher(std::span<std::uint8_t> piece, std::size_t offset) const noexcept {
  state_->xor_blocks(piece.data(), piece.data(), piece.size(), offset / 64);
}

void PieceSealer::authenticate(std::span<const std::uint8_t> ciphertext) noexcept {
  State& s = *state_;
  crypto_onetimeauth_poly1305_update(&s.mac, ciphertext.data(), ciphertext.size());
  s.sealed += ciphertext.size();
}

void PieceSealer::finish(std::uint8_t* tag) noexcept {
  finish_tag(state_->mac, state_->sealed, tag);
}

std::expected<std::vector<std::uint8_t>, CryptoError> aead_seal_in_place(std::span<const std::uint8_t> key,
                                                                         std::span<std::uint8_t> data) {
  if (data.size() < kTagBytes) return std::unexpected(CryptoError::Encrypt);
  const auto plaintext = data.first(data.size() - kTagBytes);
  auto sealer = PieceSealer::begin(key, plaintext.size());
  if (!sealer) return std::unexpected(sealer.error());
  sealer->seal(plaintext);
  sealer->finish(data.data() + plaintext.size());
  return sealer->nonce();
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
  auto opener = PieceOpener::begin(key, nonce, data);
  if (!opener || !opener->authentic()) return std::unexpected(CryptoError::Decrypt);
  const auto plain = data.first(opener->size());
  opener->decipher(0, plain);
  return plain;
}

struct PieceOpener::State : Stream {
  using Stream::Stream;
};

PieceOpener::PieceOpener(std::span<const std::uint8_t> sealed, std::unique_ptr<State> state) noexcept
    : sealed_(sealed), state_(std::move(state)) {}
PieceOpener::PieceOpener(PieceOpener&&) noexcept = default;
PieceOpener& PieceOpener::operator=(PieceOpener&&) noexcept = default;
PieceOpener::~PieceOpener() = default;

std::expected<PieceOpener, CryptoError> PieceOpener::begin(std::span<const std::uint8_t> key,
                                                           std::span<const std::uint8_t> nonce,
                                                           std::span<const std::uint8_t> sealed) {
  if (!can_open(key, nonce, sealed.size())) return std::unexpected(CryptoError::Decrypt);
  return PieceOpener(sealed, std::make_unique<State>(key, nonce.data()));
}

bool PieceOpener::authentic() const noexcept {
  crypto_onetimeauth_poly1305_state mac = state_->mac;
  crypto_onetimeauth_poly1305_update(&mac, sealed_.data(), size());
  std::array<std::uint8_t, kTagBytes> tag{};
  finish_tag(mac, size(), tag.data());
  const bool same = crypto_verify_16(tag.data(), sealed_.data() + size()) == 0;
  secure_wipe(&mac, sizeof mac);
  return same;
}

void PieceOpener::decipher(std::size_t offset, std::span<std::uint8_t> out) const noexcept {
  const std::uint8_t* in = sealed_.data() + offset;
  std::size_t n = out.size();
  std::uint8_t* to = out.data();
  if (const std::size_t within = offset % 64; within != 0 && n != 0) {
    // The rest of a block begun before `offset`: its key stream, then the bytes wanted.
    std::array<std::uint8_t, 64> stream{};
    state_->xor_blocks(stream.data(), stream.data(), stream.size(), offset / 64);
    const std::size_t part = std::min(n, 64 - within);
    for (std::size_t i = 0; i < part; ++i) to[i] = static_cast<std::uint8_t>(in[i] ^ stream[within + i]);
    secure_wipe(stream.data(), stream.size());
    in += part;
    to += part;
    n -= part;
    offset += part;
  }
  state_->xor_blocks(to, in, n, offset / 64);
}

}  // namespace keldra
