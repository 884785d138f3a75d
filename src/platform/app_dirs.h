#pragma once

// Per-user folders of the desktop program beyond the application data
// folder (lib/app_dirs.h).

#include <expected>
#include <filesystem>

namespace keldra {

// $XDG_CONFIG_HOME (default ~/.config); not created. Errors are errno values.
std::expected<std::filesystem::path, int> user_config_dir();

// $XDG_RUNTIME_DIR when set and absolute, else `fallback`.
std::filesystem::path runtime_dir(const std::filesystem::path& fallback);

}  // namespace keldra
