#pragma once

#include <string>
#include <string_view>

namespace keldra {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// `s` with every ill-formed sequence replaced by U+FFFD, the way a lossy
// decoder of bytes into text does it (maximal subparts, one U+FFFD each).
std::string utf8_lossy(std::string_view s);

// `s` without leading and trailing characters that have the Unicode
// White_Space property. `s` must be valid UTF-8.
std::string_view trim_white_space(std::string_view s) noexcept;

// The full Unicode lower-case mapping of `s` (valid UTF-8), language-neutral.
std::string to_lower_full(std::string_view s);

}  // namespace keldra
