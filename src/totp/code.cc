/*
 * Computes time-based one-time codes. A typed secret is stripped of white space and hyphens,
 * decoded from Base32, and used as the HMAC-SHA1 key over the big-endian count of elapsed periods.
 * Dynamic truncation of the MAC then gives the digits. totp_code clamps only the digit count, so
 * callers clamp the period with clamp_period first.
 */
#include "totp/code.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

#include "base/wipe.h"

namespace keldra {
namespace {

// Length of the White_Space character or hyphen starting at `s[i]`, 0 when
// there is none. Matched on the UTF-8 bytes, so ill-formed input is kept.
std::size_t dropped_length(std::string_view s, std::size_t i) noexcept {
  // Bytes past the end read as 0, which starts none of the sequences below, so a truncated
  // multi-byte sequence is kept and never read out of range.
  auto at = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned b0 = at(0);
  // ASCII hyphen, space, and tab through carriage return.
  if (b0 == '-' || b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  const unsigned b1 = at(1);
  if (b0 == 0xC2) return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  const unsigned b2 = at(2);
  if (b0 == 0xE1) return b1 == 0x9A && b2 == 0x80 ? 3 : 0;  // U+1680
  if (b0 == 0xE3) return b1 == 0x80 && b2 == 0x80 ? 3 : 0;  // U+3000
  if (b0 == 0xE2) {
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  }
  return 0;
}

int base32_value(char c) noexcept {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

std::uint32_t clamp_digits(std::uint32_t digits) noexcept { return std::clamp<std::uint32_t>(digits, 6, 8); }

std::uint32_t clamp_period(std::uint32_t period) noexcept {
  // 0 maps to 30, not to the lower bound: 0 gives 30, 2 gives 5, 600 gives 300.
  return period == 0 ? 30 : std::clamp<std::uint32_t>(period, 5, 300);
}

SecretString normalize_totp_secret(std::string_view typed) {
  SecretString out;
  out.reserve(typed.size());
  // A dropped sequence is skipped whole by its byte length; any other byte is copied as it is, one
  // at a time.
  for (std::size_t i = 0; i < typed.size();) {
    if (std::size_t n = dropped_length(typed, i); n != 0) {
      i += n;
      continue;
    }
    out.push_back(typed[i]);
    ++i;
  }
  return out;
}

std::optional<SecretBytes> base32_decode(std::string_view text) {
  SecretBytes out;
  // Each character carries 5 bits, so n characters give at most n*5/8 bytes; the extra 1 covers
  // rounding.
  out.reserve(text.size() * 5 / 8 + 1);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') continue;
    int v = base32_value(c);
    if (v < 0) {
      // Cleared before the early return so no partial key bits stay in the local.
      buffer = 0;
      return std::nullopt;
    }
    // Bits collect at the low end. Once 8 are held, the top 8 become a byte and the mask keeps the
    // rest, so at most 12 bits are ever held. For example, "MY" is 12 then 24: ten bits give the
    // byte 0x66, and two zero bits remain.
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
      buffer &= (1u << bits) - 1;
    }
  }
  // Leftover bits (fewer than 8) are dropped here.
  buffer = 0;
  return out;
}

std::optional<std::string> totp_code(std::string_view secret, std::uint32_t digits, std::uint32_t period,
                                     std::uint64_t unix_time) {
  const std::uint32_t d = clamp_digits(digits);
  std::optional<SecretBytes> key = base32_decode(secret);
  if (!key || key->empty()) return std::nullopt;

  // For example, unix_time 59 with period 30 gives counter 1.
  std::uint64_t counter = unix_time / (period == 0 ? 1 : period);
  std::array<std::uint8_t, 8> message{};
  // Big-endian: message[7] receives the lowest byte, so counter 1 becomes seven zero bytes and
  // then 01.
  for (int i = 7; i >= 0; --i) {
    message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter & 0xff);
    counter >>= 8;
  }
  // Keys over the block size are hashed first inside HMAC, as RFC 2104 says.
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  // Only a 20-byte SHA-1 MAC is accepted: the truncation reads up to mac[offset + 3], at most
  // index 18.
  if (HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), message.data(), message.size(), mac.data(),
           &mac_len) == nullptr ||
      mac_len != 20) {
    secure_wipe(mac.data(), mac.size());
    return std::nullopt;
  }
  // The low nibble of the last byte picks the offset, 0 to 15. The top bit of the first picked
  // byte is masked, which leaves a 31-bit value.
  const std::size_t offset = mac[19] & 0x0f;
  std::uint32_t value = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                        (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                        (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | static_cast<std::uint32_t>(mac[offset + 3]);
  secure_wipe(mac.data(), mac.size());

  std::uint32_t modulus = 1;
  // 10^d with d at most 8 is at most 100000000, within 32 bits.
  for (std::uint32_t i = 0; i < d; ++i) modulus *= 10;
  value %= modulus;
  std::string code(d, '0');
  // Filled from the right, stopping when value reaches 0; leading zeros come from the '0' fill, so
  // 4321 with 6 digits gives "004321".
  for (std::size_t i = d; i-- > 0 && value != 0;) {
    code[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return code;
}

}  // namespace keldra
