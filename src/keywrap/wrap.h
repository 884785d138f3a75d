#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "keywrap/kdf.h"

namespace keldra {

inline constexpr std::size_t kSaltBytes = 16;

// A data key sealed under a key derived from a secret. Made here: 16, 24 and
// 48 bytes. Read from a file: whatever the texts decoded to.
struct WrappedKey {
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> wrap;

  friend bool operator==(const WrappedKey&, const WrappedKey&) = default;
};

// The stored form: standard padded Base64 of each field.
struct WrappedKeyText {
  std::string salt;
  std::string nonce;
  std::string wrap;
};

enum class UnwrapError : std::uint8_t {
  Decrypt,  // did not open: wrong secret, or a damaged nonce or wrap
  Params,   // the cost or the salt was refused by derive_key
  Length,   // opened, but did not hold exactly 32 bytes
};

// Seals a 32-byte data key under derive_key(secret, fresh salt, cost).
// Fails (random source, refused cost, sealing, data key not 32 bytes)
// without detail.
std::optional<WrappedKey> wrap_key(std::span<const std::uint8_t> secret, const KdfParams& cost,
                                   std::span<const std::uint8_t> data_key);

// The 32-byte data key of `wrapped`.
std::expected<SecretBytes, UnwrapError> unwrap_key(std::span<const std::uint8_t> secret, const KdfParams& cost,
                                                   const WrappedKey& wrapped);

WrappedKeyText encode_wrapped(const WrappedKey& wrapped);
// Strict Base64 of each text; no length is required of the results.
std::optional<WrappedKey> decode_wrapped(std::string_view salt, std::string_view nonce, std::string_view wrap);

// 20 random bytes as Base32 in eight groups of four joined by "-"
// ("ABCD-EFGH-…", 39 characters); nullopt when the random source fails.
std::optional<SecretString> generate_recovery_key();

// The secret a recovery key is wrapped under: only the ASCII letters and
// digits of what was typed, letters upper-cased. Accepts anything.
SecretString normalize_recovery_key(std::string_view typed);

}  // namespace keldra
