#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace keldra {

// Standard Base64 (RFC 4648 §4) with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends the same text to `out`, for bytes that are no secret (ciphertexts
// of whole files): a table lookup per character, several times faster than
// the constant-time encoding above, which keys and secrets need.
void base64_append_public(std::string& out, std::span<const std::uint8_t> bytes);
// The same strict decoding as base64_decode, table-driven and not constant
// time: for ciphertext and other bytes that are not secret (several MiB on
// every unlock).
std::optional<std::vector<std::uint8_t>> base64_decode_public(std::string_view text);
// Strict decoding: canonical padding (length a multiple of 4), zero leftover
// bits, no white space, no URL-safe characters. "" decodes to no bytes.
std::optional<SecretBytes> base64_decode(std::string_view text);

// URL-safe Base64 without padding, for identifiers and link secrets.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<SecretBytes> base64url_decode(std::string_view text);

// RFC 4648 §6 Base32 without padding, most significant bits first.
SecretString base32_encode(std::span<const std::uint8_t> bytes);

// A fresh identifier: 12 random bytes as URL-safe Base64 (16 characters),
// or nullopt when the random source fails. Link secrets use 32 bytes.
std::optional<std::string> random_id(std::size_t bytes = 12);

}  // namespace keldra
