#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "json/error.h"
#include "lib/app_dirs.h"

namespace keldra {

// The settings file "config.json", in the application data folder.
struct Config {
  std::optional<std::string> vault_path;  // set once the vault was moved
  bool autostart_initialized = false;
  std::optional<std::string> sync_dir;
  std::optional<std::string> device_id;

  friend bool operator==(const Config&, const Config&) = default;
};

enum class SettingsError : std::uint8_t {
  Io,       // a folder, temp file, rename or keeping a damaged file failed
  NotUtf8,  // a path whose bytes are not UTF-8 cannot be stored as text
};

// Object (keys in any order, any subset, texts may be null) or array of the
// values in field order (1 to 4 of them); unknown keys are skipped.
std::expected<Config, json::Error> parse_config(std::span<const std::uint8_t> bytes);

// The whole file, parsed; the default record when it is missing, unreadable
// or does not parse. Never fails.
Config load_settings(const std::filesystem::path& settings);

// Durable atomic replace through "config.json.tmp". A file there that does
// not parse is first kept beside it as "config.json.bad", so a setter never
// destroys what the user had; when that copy cannot be made, or the file is
// there but cannot be read, nothing is overwritten (Io).
std::expected<void, SettingsError> save_settings(const std::filesystem::path& settings, const Config& config);

// Held by each setter from its load to the end of its save.
std::mutex& settings_lock();

// The stored vault path, else `default_vault`. No lock.
std::filesystem::path settings_vault_path_or(const std::filesystem::path& settings,
                                             const std::filesystem::path& default_vault);

// The stored device id; when there is none, `candidate` is stored and
// returned (also when the save fails, or the file cannot be read, which is
// not reported).
std::string settings_device_id_or_insert(const std::filesystem::path& settings, std::string candidate);

// Setters: load, change one field, save, under settings_lock(). Paths that
// are not UTF-8 are refused (NotUtf8) and nothing is written. A file that is
// there but cannot be read is left alone (Io): writing the defaults over it
// would lose the fields this setter keeps.
std::expected<void, SettingsError> settings_set_sync_dir(const std::filesystem::path& settings,
                                                         const std::optional<std::filesystem::path>& dir);
std::expected<void, SettingsError> settings_set_vault_path(const std::filesystem::path& settings,
                                                           const std::filesystem::path& vault);
std::expected<void, SettingsError> settings_mark_autostart_initialized(const std::filesystem::path& settings);

// Paths in the application data folder; "e.internal" when it cannot be
// located. vault_path reads the settings file on every call.
std::expected<std::filesystem::path, std::string> config_path(const AppDirs& dirs);
std::expected<std::filesystem::path, std::string> vault_path(const AppDirs& dirs);

}  // namespace keldra
