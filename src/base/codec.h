#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace keldra {

// Standard Base64 (RFC 4648 §4) with "=" padding: what every stored format
// holds its salts, nonces, wrapped keys and ciphertexts in. None of those is
// secret, so the codec is table-driven (and vectorised where it can be),
// not constant time: ciphertexts of megabytes go through it.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The length of the Base64 text of `n` bytes, padding included.
constexpr std::size_t base64_length(std::size_t n) { return (n + 2) / 3 * 4; }

// Writes the text of `bytes` at `out` (base64_length(bytes.size()) chars)
// and returns its end.
char* base64_encode_to(std::span<const std::uint8_t> bytes, char* out);

// Strict decoding: canonical padding (length a multiple of 4), zero leftover
// bits, no white space, no URL-safe characters. "" decodes to no bytes.
std::optional<SecretBytes> base64_decode(std::string_view text);
// The same, writing the bytes at `out` (room for text.size() / 4 * 3),
// which may be where the text itself starts, or before it: each group of
// four characters is read before its three bytes are written. The number
// of bytes, or nothing for a text that is not Base64 (`out` then holds
// anything).
std::optional<std::size_t> base64_decode_to(std::string_view text, std::uint8_t* out);

// URL-safe Base64 without padding, for identifiers and link secrets.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<SecretBytes> base64url_decode(std::string_view text);

// RFC 4648 §6 Base32 without padding, most significant bits first.
SecretString base32_encode(std::span<const std::uint8_t> bytes);

// A fresh identifier: 12 random bytes as URL-safe Base64 (16 characters),
// or nullopt when the random source fails. Link secrets use 32 bytes.
std::optional<std::string> random_id(std::size_t bytes = 12);

}  // namespace keldra
