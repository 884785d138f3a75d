#pragma once

// Per-user folders of the desktop program.

#include <expected>
#include <filesystem>

namespace keldra {

// $XDG_DATA_HOME/com.dalbek.keldra (default ~/.local/share/…), created 0700.
// Errors are errno values.
std::expected<std::filesystem::path, int> app_data_dir();

// $XDG_CONFIG_HOME (default ~/.config); not created.
std::expected<std::filesystem::path, int> user_config_dir();

// $XDG_RUNTIME_DIR when set and absolute, else the application data folder.
std::expected<std::filesystem::path, int> runtime_dir();

}  // namespace keldra
