#pragma once

// The tray icon (a StatusNotifierItem) with its two-item menu.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/services.h"

namespace keldra {

inline constexpr char kTrayShowId[] = "tray-show";
inline constexpr char kTrayQuitId[] = "tray-quit";

class Tray : public TrayService {
 public:
  // `on_item` receives the chosen item's id. `icon_rgba` is the 32 x 32
  // window icon (empty: no image); it is written as a PNG under
  // `icon_dir`, since tray hosts take icons by file.
  static std::expected<std::unique_ptr<Tray>, std::string> create(std::function<void(std::string_view)> on_item,
                                                                  std::span<const std::uint8_t> icon_rgba,
                                                                  const std::filesystem::path& icon_dir);
  ~Tray() override;

  void set_labels(std::string_view show, std::string_view quit) override;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldra
