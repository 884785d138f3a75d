#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldra {

// Registration of the program as the browser extension's native messaging
// host: a manifest in the application data folder and a copy of it in the
// native messaging folder of each browser profile root (Chrome, then Edge)
// under $XDG_CONFIG_HOME.

inline constexpr std::string_view kHostName = "com.keldra.bridge";

inline constexpr const char* kCreateKeyText = "creation de la cle impossible";
inline constexpr const char* kWriteValueText = "ecriture de la valeur impossible";
inline constexpr const char* kDeleteKeyText = "suppression de la cle impossible";
inline constexpr const char* kBadPathText = "chemin de l'executable non valide";

// A failed registration step, with a short text: the file system's message
// or one of the texts above.
struct HostError {
  std::string text;
};

// 32 letters from 'a' to 'p', nothing else.
bool is_extension_id(std::string_view text) noexcept;

// The manifest text: compact JSON, keys in alphabetical order.
std::string native_host_manifest(std::string_view exe_path, std::string_view extension_id);

// `data_dir`/com.keldra.bridge.json.
std::filesystem::path manifest_path(const std::filesystem::path& data_dir);

// The browsers' copies, Chrome first; empty when no configuration folder
// can be found ($XDG_CONFIG_HOME, else $HOME/.config).
std::vector<std::filesystem::path> browser_manifest_paths();

// Writes the manifest for `exe` and extension `id` (already valid), then the
// browsers' copies; a failure on a copy removes the whole registration again.
// Every file is replaced atomically.
std::expected<void, HostError> install_native_host(const std::filesystem::path& exe,
                                                   const std::filesystem::path& data_dir, std::string_view id);

// Removes the browsers' copies and the manifest; whatever is missing is
// skipped.
std::expected<void, HostError> uninstall_native_host(const std::filesystem::path& data_dir);

// True when a browser's copy exists, whatever the manifest.
bool bridge_installed();

// What the page commands need of the running program.
struct HostPlaces {
  std::function<std::optional<std::filesystem::path>()> executable;
  std::function<std::optional<std::filesystem::path>()> data_dir;
};

// The running executable's absolute path.
std::optional<std::filesystem::path> current_executable();

// Bodies of the page commands: error codes "e.badExtensionId" or "e.internal".
std::expected<void, std::string_view> bridge_install(const HostPlaces& places, std::string_view typed_id);
std::expected<void, std::string_view> bridge_uninstall(const HostPlaces& places);

}  // namespace keldra
