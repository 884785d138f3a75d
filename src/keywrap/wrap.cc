#include "keywrap/wrap.h"

#include <array>

#include "base/codec.h"
#include "base/env.h"
#include "base/wipe.h"

namespace keldra {
namespace {

constexpr std::size_t kRecoveryBytes = 20;
constexpr std::size_t kRecoveryGroup = 4;

std::vector<std::uint8_t> to_vector(const SecretBytes& b) { return {b.begin(), b.end()}; }

}  // namespace

std::optional<WrappedKey> wrap_key(std::span<const std::uint8_t> secret, const KdfParams& cost,
                                   std::span<const std::uint8_t> data_key) {
  if (data_key.size() != kKeyBytes) return std::nullopt;
  WrappedKey out;
  out.salt.resize(kSaltBytes);
  if (!random_fill(out.salt)) return std::nullopt;
  // The wrapping key lives only in this wiping buffer and aead_seal's own
  // wiped copy.
  auto wrapping_key = derive_key(secret, out.salt, cost);
  if (!wrapping_key) return std::nullopt;
  auto sealed = aead_seal(*wrapping_key, data_key);
  if (!sealed) return std::nullopt;
  out.nonce = std::move(sealed->nonce);
  out.wrap = std::move(sealed->ciphertext);
  return out;
}

std::expected<SecretBytes, UnwrapError> unwrap_key(std::span<const std::uint8_t> secret, const KdfParams& cost,
                                                   const WrappedKey& wrapped) {
  auto wrapping_key = derive_key(secret, wrapped.salt, cost);
  if (!wrapping_key) return std::unexpected(UnwrapError::Params);
  auto opened = aead_open(*wrapping_key, wrapped.nonce, wrapped.wrap);
  if (!opened) return std::unexpected(UnwrapError::Decrypt);
  // A wrong length is dropped in its wiping buffer, whole capacity zeroed.
  if (opened->size() != kKeyBytes) return std::unexpected(UnwrapError::Length);
  return std::move(*opened);
}

WrappedKeyText encode_wrapped(const WrappedKey& wrapped) {
  return {base64_encode(wrapped.salt), base64_encode(wrapped.nonce), base64_encode(wrapped.wrap)};
}

std::optional<WrappedKey> decode_wrapped(std::string_view salt, std::string_view nonce, std::string_view wrap) {
  auto s = base64_decode(salt);
  if (!s) return std::nullopt;
  auto n = base64_decode(nonce);
  if (!n) return std::nullopt;
  auto w = base64_decode(wrap);
  if (!w) return std::nullopt;
  return WrappedKey{to_vector(*s), to_vector(*n), to_vector(*w)};
}

std::optional<SecretString> generate_recovery_key() {
  std::array<std::uint8_t, kRecoveryBytes> raw{};
  const bool drawn = random_fill(raw);
  SecretString plain = drawn ? base32_encode(raw) : SecretString{};  // 32 characters, no padding
  secure_wipe(raw.data(), raw.size());
  if (!drawn) return std::nullopt;
  SecretString out;
  out.reserve(plain.size() + plain.size() / kRecoveryGroup - 1);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i != 0 && i % kRecoveryGroup == 0) out.push_back('-');
    out.push_back(plain[i]);
  }
  return out;
}

SecretString normalize_recovery_key(std::string_view typed) {
  SecretString out;
  out.reserve(typed.size());
  // Every byte of a multi-byte UTF-8 character is 0x80 or above, so keeping
  // only ASCII bytes drops such a character whole, and a stray byte of
  // broken UTF-8 never takes an ASCII neighbour with it.
  for (char c : typed) {
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace keldra
