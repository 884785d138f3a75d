#include "base/codec.h"

#include <sodium.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <bit>
#include <cstring>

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
  // a branch per character, since the text may be a link secret).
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

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, so three bytes take two lookups.
constexpr auto kPairs = [] {
  std::array<std::array<char, 2>, 4096> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}();

// The value of each character; 0xFF (bit 7 set) for any other byte.
constexpr auto kValues = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(0xFF);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return t;
}();

#if defined(__x86_64__)

// 24 bytes at a time into 32 characters with AVX2: each 128-bit lane takes
// four groups of three bytes, spreads each group over four bytes, picks its
// four 6-bit values out with two multiplies, and turns values into
// characters by adding the offset of the value's range (A-Z, a-z, 0-9, +, /).
// Returns how many bytes it encoded, a multiple of 24; the rest is left to
// the plain code.
__attribute__((target("avx2"))) std::size_t encode_avx2(const std::uint8_t* p, std::size_t size, char* out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                                           'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t done = 0;
  // Each step reads 28 bytes (two 16-byte loads, 12 bytes apart) and uses 24.
  for (; size - done >= 28; done += 24, out += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + done));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + done + 12));
    // Each group (a, b, c) as the bytes b, a, c, b of one 32-bit word.
    const __m256i in = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    // The 1st and 3rd values into the low bits of each 16-bit half, the 2nd
    // and 4th into the high byte.
    const __m256i first_third = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                                                   _mm256_set1_epi32(0x04000040));
    const __m256i second_fourth = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                                                     _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(first_third, second_fourth);
    // Ranges: 0-25 to 13, 26-51 to 0, 52-61 to 1-10, 62 to 11, 63 to 12.
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
  }
  return done;
}

bool has_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif

}  // namespace

char* base64_encode_to(std::span<const std::uint8_t> bytes, char* out) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
#if defined(__x86_64__)
  if (left >= 28 && has_avx2()) {
    const std::size_t done = encode_avx2(p, left, out);
    p += done;
    left -= done;
    out += done / 3 * 4;
  }
#endif
  // Six bytes at a time from one eight-byte load, while eight can be read.
  for (; left >= 8; left -= 6, p += 6, out += 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    v >>= 16;  // the six bytes, first one highest
    std::memcpy(out, kPairs[(v >> 36) & 0xFFF].data(), 2);
    std::memcpy(out + 2, kPairs[(v >> 24) & 0xFFF].data(), 2);
    std::memcpy(out + 4, kPairs[(v >> 12) & 0xFFF].data(), 2);
    std::memcpy(out + 6, kPairs[v & 0xFFF].data(), 2);
  }
  for (; left >= 3; left -= 3, p += 3, out += 4) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
  }
  if (left == 0) return out;
  const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (left == 2 ? std::uint32_t{p[1]} << 8 : 0);
  out[0] = kAlphabet[v >> 18];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = '=';
  return out + 4;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out(base64_length(bytes.size()), '\0');
  base64_encode_to(bytes, out.data());
  return out;
}

std::optional<std::size_t> base64_decode_to(std::string_view text, std::uint8_t* out) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out;
  // Every group but the last, which alone may be padded. A bad character
  // anywhere shows in `bad` at the end.
  std::uint8_t bad = 0;
  for (std::size_t q = text.size() / 4 - 1; q > 0; --q, p += 4, o += 3) {
    const std::uint8_t a = kValues[p[0]], b = kValues[p[1]], c = kValues[p[2]], d = kValues[p[3]];
    bad |= a | b | c | d;
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  const std::size_t pad = p[3] != '=' ? 0 : p[2] == '=' ? 2 : 1;
  const std::uint8_t a = kValues[p[0]], b = kValues[p[1]];
  const std::uint8_t c = pad < 2 ? kValues[p[2]] : 0, d = pad < 1 ? kValues[p[3]] : 0;
  bad |= a | b | c | d;
  if ((bad & 0x80) != 0) return std::nullopt;
  const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
  // Leftover bits of a padded group must be zero (canonical form).
  if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
  o[0] = static_cast<std::uint8_t>(v >> 16);
  if (pad < 2) o[1] = static_cast<std::uint8_t>(v >> 8);
  if (pad < 1) o[2] = static_cast<std::uint8_t>(v);
  return static_cast<std::size_t>(o - out) + 3 - pad;
}

std::optional<SecretBytes> base64_decode(std::string_view text) {
  SecretBytes out(text.size() / 4 * 3);
  const auto n = base64_decode_to(text, out.data());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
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
