#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldra {

// Reading and checking of minisign public keys and signatures.
//
// A public-key file is an "untrusted comment: " line and a Base64 line of
// "Ed", the 8-byte key id and the 32-byte Ed25519 key. A signature file is an
// "untrusted comment: " line, a Base64 line of the algorithm ("ED": Ed25519
// over the BLAKE2b-512 hash of the file; "Ed": legacy, over the file itself),
// the key id and the 64-byte signature, a "trusted comment: " line, and a
// Base64 line of the global signature over the signature and that comment.

enum class MinisignError : std::uint8_t {
  BadKey,        // the public key does not decode or is not a minisign key
  BadSignature,  // the signature does not decode or is not a minisign signature
  KeyMismatch,   // signed by another key (key ids differ)
  Invalid,       // the signature or the global signature does not verify
};

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// From the text of a public-key file and of a signature file.
std::expected<MinisignPublicKey, MinisignError> parse_public_key(std::string_view file_text);
std::expected<MinisignSignature, MinisignError> parse_signature(std::string_view file_text);

// Both the key and the signature as the updater receives them: the Base64
// text of the whole file.
std::expected<MinisignPublicKey, MinisignError> decode_public_key(std::string_view base64_of_file);
std::expected<MinisignSignature, MinisignError> decode_signature(std::string_view base64_of_file);

// Checks that `sig` was made by `key` over exactly `data`, and that its
// trusted comment is the signer's too.
std::expected<void, MinisignError> verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                    std::span<const std::uint8_t> data);

// The "key:value" fields of a trusted comment, which minisign separates by
// tabs ("timestamp:1700000000\tfile:keldra.deb\thashed"); a field without
// a colon is left out.
std::vector<std::pair<std::string_view, std::string_view>> comment_fields(std::string_view comment);

}  // namespace keldra
