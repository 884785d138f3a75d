#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace keldra {

// Digits of a code: 6 to 8.
std::uint32_t clamp_digits(std::uint32_t digits) noexcept;
// Seconds of a time step: 0 means the usual 30, otherwise 5 to 300.
std::uint32_t clamp_period(std::uint32_t period) noexcept;

// A typed secret without its white space (every Unicode White_Space
// character) and hyphens; everything else kept as it was, case included.
SecretString normalize_totp_secret(std::string_view typed);

// RFC 4648 Base32, forgiving the way authenticator secrets are shared:
// lower case accepted, "=" ignored wherever it stands, trailing bits
// dropped. Any other character fails the whole decoding.
std::optional<SecretBytes> base32_decode(std::string_view text);

// The RFC 6238 code (HMAC-SHA1) of a Base32 secret at `unix_time`. Digits
// are clamped to 6..8 and a period of 0 counts as 1. Fails when the secret
// does not decode or decodes to nothing.
std::optional<std::string> totp_code(std::string_view secret, std::uint32_t digits, std::uint32_t period,
                                     std::uint64_t unix_time);

}  // namespace keldra
