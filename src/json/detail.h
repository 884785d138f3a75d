#pragma once

// Helpers shared by the reader, the writer and the value type; not part of
// the public interface.

#include <cstddef>
#include <cstdint>
#include <string>

namespace keldra::json::detail {

// Length of the well-formed UTF-8 sequence starting at `p` with a lead byte
// of 0x80 or above, or 0 when it is ill-formed (overlong, surrogate, above
// U+10FFFF, truncated).
inline std::size_t utf8_sequence_length(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t b = p[0];
  const std::size_t left = static_cast<std::size_t>(end - p);
  auto cont = [](std::uint8_t c) { return (c & 0xC0) == 0x80; };
  if (b < 0xC2) return 0;
  if (b < 0xE0) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (b < 0xF0) {
    if (left < 3) return 0;
    const std::uint8_t lo = b == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t hi = b == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (b < 0xF5) {
    if (left < 4) return 0;
    const std::uint8_t lo = b == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t hi = b == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

// `d` in its shortest round-trip form, with ".0" added to a whole value so it
// reads as floating point: 6.5, 12.0, 1e+300, inf.
std::string format_float(double d);

}  // namespace keldra::json::detail
