/*
 * Picks one of six build-time level icon PNGs; for example, "fort" with "light" gives index 1 * 2
 * + 1 = 3.
 */
#include "config/icons.h"

namespace keldra {

std::span<const std::uint8_t> level_icon_png(std::string_view level, std::string_view theme) {
  const int key = level == "parano" ? 2 : level == "fort" ? 1 : 0;
  const int tile = theme == "light" ? 1 : 0;
  return kLevelIconPngs[key * 2 + tile];
}

}  // namespace keldra
