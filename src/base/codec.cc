#include "base/codec.h"

#include <sodium.h>

#include <array>

#include "base/env.h"

namespace keldra {
namespace {

std::string encode(std::span<const std::uint8_t> bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // drop the terminator sodium counts in
  return out;
}

std::optional<SecretBytes> decode(std::string_view text, int variant) {
  // libsodium's decoder takes any byte past ASCII for "/" (checked without
  // a branch per character, since the text may be a secret).
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  if ((any & 0x80) != 0) return std::nullopt;
  SecretBytes out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

void base64_append_public(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data() + start;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, p += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (left > 0) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (left == 2 ? std::uint32_t{p[1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (left == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
}

std::optional<std::vector<std::uint8_t>> base64_decode_public(std::string_view text) {
  static constexpr auto kValues = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    constexpr std::string_view a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < a.size(); ++i) t[static_cast<unsigned char>(a[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 - pad);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t o = 0;
  const std::size_t quads = text.size() / 4;
  for (std::size_t q = 0; q < quads; ++q, p += 4) {
    const bool last = q + 1 == quads;
    const std::size_t used = last ? 4 - pad : 4;  // characters that carry bits
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      std::int8_t d = i < used ? kValues[p[i]] : 0;
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Leftover bits of a padded quad must be zero (canonical form).
    if (used == 3 && (v & 0xFF) != 0) return std::nullopt;
    if (used == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    out[o++] = static_cast<std::uint8_t>(v >> 16);
    if (used >= 3) out[o++] = static_cast<std::uint8_t>(v >> 8);
    if (used == 4) out[o++] = static_cast<std::uint8_t>(v);
  }
  return out;
}

std::optional<SecretBytes> base64_decode(std::string_view text) {
  // sodium accepts missing padding in no variant ORIGINAL, but check the
  // length ourselves so "no padding" can never slip through.
  if (text.size() % 4 != 0) return std::nullopt;
  return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<SecretBytes> base64url_decode(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

SecretString base32_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  SecretString out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  buffer = 0;
  secure_wipe(&buffer, sizeof buffer);
  return out;
}

std::optional<std::string> random_id(std::size_t bytes) {
  std::uint8_t raw[64];
  if (bytes > sizeof raw || !random_fill({raw, bytes})) return std::nullopt;
  std::string id = base64url_encode({raw, bytes});
  secure_wipe(raw, sizeof raw);
  return id;
}

}  // namespace keldra
