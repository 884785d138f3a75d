/*
 * Reads minisign public-key and signature files and verifies detached Ed25519 signatures with
 * libsodium. Both parsers split the text into lines, Base64-decode the fixed-size lines, and copy
 * the bytes into fixed arrays; the decode_ functions first strip an outer Base64 layer around the
 * whole file. verify_signature checks the key id, then the signature over the data or its BLAKE2b
 * hash, then the global signature over the signature and trusted comment.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/codec.h"

namespace keldra {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a small text file, "\r\n" or "\n" ended; empty lines at the
// end (a final newline) are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // For example, "a\r\nb\n\n" yields "a" and "b". An empty line in the middle is kept and
    // changes the line count the parsers check.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A Base64 line that must decode to exactly `size` bytes.
std::optional<SecretBytes> decode_exact(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, const SecretBytes& bytes, std::size_t offset) {
  // The caller must ensure offset + N fits; the size check in decode_exact is what provides this.
  std::copy_n(bytes.data() + offset, N, out.begin());
}

}  // namespace

std::expected<MinisignPublicKey, MinisignError> parse_public_key(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected(MinisignError::BadKey);
  // Two algorithm bytes, an 8-byte key id at offsets 2..9, and a 32-byte Ed25519 key at 10..41.
  auto raw = decode_exact(lines[1], 2 + 8 + 32);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(MinisignError::BadKey);
  MinisignPublicKey key;
  copy_to(key.key_id, *raw, 2);
  copy_to(key.key, *raw, 10);
  return key;
}

std::expected<MinisignSignature, MinisignError> parse_signature(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(MinisignError::BadSignature);
  }
  // Same layout with a 64-byte signature. "Ed" marks a signature over the data itself, and "ED"
  // one over its BLAKE2b-512 hash.
  auto raw = decode_exact(lines[1], 2 + 8 + 64);
  auto global = decode_exact(lines[3], 64);
  if (!raw || !global || (*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd')) {
    return std::unexpected(MinisignError::BadSignature);
  }
  MinisignSignature sig;
  sig.prehashed = (*raw)[1] == 'D';
  copy_to(sig.key_id, *raw, 2);
  copy_to(sig.signature, *raw, 10);
  // Stored without its prefix, because the global signature covers exactly this text.
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  copy_to(sig.global_signature, *global, 0);
  return sig;
}

std::expected<MinisignPublicKey, MinisignError> decode_public_key(std::string_view base64_of_file) {
  auto text = base64_decode(base64_of_file);
  if (!text) return std::unexpected(MinisignError::BadKey);
  return parse_public_key(as_text(text->span()));
}

std::expected<MinisignSignature, MinisignError> decode_signature(std::string_view base64_of_file) {
  auto text = base64_decode(base64_of_file);
  if (!text) return std::unexpected(MinisignError::BadSignature);
  return parse_signature(as_text(text->span()));
}

std::expected<void, MinisignError> verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                    std::span<const std::uint8_t> data) {
  // Checked first, so a signature made with another key reports KeyMismatch rather than Invalid.
  if (sig.key_id != key.key_id) return std::unexpected(MinisignError::KeyMismatch);
  if (sodium_init() < 0) return std::unexpected(MinisignError::Invalid);

  int rc;
  if (sig.prehashed) {
    // crypto_generichash_BYTES_MAX is 64 bytes, the BLAKE2b-512 digest that a prehashed signature
    // covers.
    std::uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return std::unexpected(MinisignError::Invalid);

  // The trusted comment is only trusted once the global signature holds.
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  // The global signature covers the 64 signature bytes followed by the comment text, so changing
  // either one fails the check below.
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(MinisignError::Invalid);
  }
  return {};
}

std::vector<std::pair<std::string_view, std::string_view>> comment_fields(std::string_view comment) {
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  while (!comment.empty()) {
    // Splits at tabs, and each field at its first colon: "timestamp:1\tfile:a:b" gives (timestamp,
    // 1) and (file, a:b). Fields without a colon are dropped.
    std::string_view field = comment.substr(0, comment.find('\t'));
    // The min handles the last field, which has no tab after it.
    comment.remove_prefix(std::min(field.size() + 1, comment.size()));
    std::size_t colon = field.find(':');
    if (colon != std::string_view::npos) fields.emplace_back(field.substr(0, colon), field.substr(colon + 1));
  }
  return fields;
}

}  // namespace keldra
