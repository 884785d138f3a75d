#pragma once

// Icons drawn at build time (config/generated/icons_data.cc).

#include <cstdint>
#include <span>
#include <string_view>

namespace keldra {

// Six 512 x 512 RGBA PNG files: index = key * 2 + tile, key 0 normal (blue),
// 1 fort (violet), 2 parano (red); tile 0 dark, 1 light.
extern const std::span<const std::uint8_t> kLevelIconPngs[6];

// The default window icon: 32 x 32 straight RGBA, 4,096 bytes.
extern const std::uint8_t kWindowIconRgba[4096];
inline constexpr int kWindowIconSize = 32;

// Exact, case-sensitive choice: "parano" and "fort" name their key, any other
// level the normal one; "light" the light tile, anything else the dark one.
std::span<const std::uint8_t> level_icon_png(std::string_view level, std::string_view theme);

}  // namespace keldra
