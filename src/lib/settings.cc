/*
 * Reads, parses and rewrites the JSON settings record. Readers fall back to the default Config on
 * any failure. Each setter goes through change_settings: under settings_lock it loads with
 * load_for_change, which fails only when a file is there but cannot be read, applies one field
 * change, and calls save_settings. save_settings serializes first, keeps an unparsable file as
 * "<name>.bad", then replaces the file atomically through a ".tmp" beside it.
 */
#include "lib/settings.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <limits>
#include <string_view>
#include <utility>

#include "base/file.h"
#include "base/unicode.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "vault/error.h"

namespace keldra {
namespace {

constexpr std::string_view kConfigName = "config.json";
constexpr std::string_view kVaultName = "vault.keldra";
// The settings file is read whole; the cap is only there so limit + 1 fits.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max() - 1;

// The order here is the index that read_field switches on and the order of values in the array
// form, so the two must change together.
constexpr std::array<std::string_view, 4> kFields = {"vault_path", "autostart_initialized", "sync_dir", "device_id"};
constexpr json::RecordShape kShape{
    .name = "struct Config",
    .fields = kFields,
    .required = 0,
    .array_min = 1,
    .array_max = 4,
};

// Any index past 2 reads device_id, so a fifth entry in kFields would need its own case here as
// well as a larger array_max.
std::expected<void, json::Error> read_field(json::Reader& r, std::size_t i, Config& c) {
  switch (i) {
    case 0: return r.read(c.vault_path);
    case 1: return r.read(c.autostart_initialized);
    case 2: return r.read(c.sync_dir);
    default: return r.read(c.device_id);
  }
}

// Any writer failure is reported as NotUtf8, and it happens before save_settings touches the disk.
std::expected<std::string, SettingsError> write_config(const Config& c) {
  std::string out;
  json::PlainWriter w(out, json::Style::Pretty);
  w.begin_object();
  w.member("vault_path", c.vault_path);
  w.member("autostart_initialized", c.autostart_initialized);
  w.member("sync_dir", c.sync_dir);
  w.member("device_id", c.device_id);
  w.end_object();
  if (!w.status()) return std::unexpected(SettingsError::NotUtf8);
  return out;
}

// Appends to the whole name, unlike replace_extension: "config.json" with ".bad" gives
// "config.json.bad".
std::filesystem::path with_suffix(const std::filesystem::path& p, std::string_view suffix) {
  std::filesystem::path out = p;
  out += suffix;
  return out;
}

// The settings file's bytes, nothing when no file is there, Io when one is
// there that cannot be read: a save must then not replace what it could not
// see.
std::expected<std::optional<SecretBytes>, SettingsError> read_existing(const std::filesystem::path& settings) {
  // A read failure alone does not mean the file is missing; lstat decides that below.
  auto bytes = read_limited(settings, kNoLimit);
  if (bytes) return std::move(*bytes);
  struct stat st{};
  // Only ENOENT or ENOTDIR count as "no file". When lstat succeeds, as for an unreadable file or a
  // dangling link, the result is Io.
  if (::lstat(settings.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  return std::unexpected(SettingsError::Io);
}

// Keeps a settings file that does not parse as "<name>.bad" before it is
// replaced. A missing file has nothing to keep.
std::expected<void, SettingsError> keep_unparsable(const std::filesystem::path& settings) {
  auto bytes = read_existing(settings);
  if (!bytes) return std::unexpected(bytes.error());
  // Nothing is kept when the file is missing or already parses.
  if (!*bytes || parse_config((*bytes)->span())) return {};
  const auto bad = with_suffix(settings, ".bad");
  // If the copy cannot be written the error stops save_settings, so the unparsable original is not
  // overwritten.
  if (!write_file_atomic(bad, with_suffix(bad, ".tmp"), (*bytes)->span())) return std::unexpected(SettingsError::Io);
  return {};
}

// load_settings for a setter, which writes the whole record back: a file
// that is there but cannot be read fails, rather than being replaced by the
// defaults.
std::expected<Config, SettingsError> load_for_change(const std::filesystem::path& settings) {
  auto bytes = read_existing(settings);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return Config{};
  auto c = parse_config((*bytes)->span());
  // An unparsable file yields the defaults here; save_settings then keeps the original as ".bad"
  // before writing them.
  return c ? std::move(*c) : Config{};
}

// On this platform native() is the raw byte string, so it is checked as UTF-8 and stored
// unchanged.
std::expected<std::string, SettingsError> path_text(const std::filesystem::path& p) {
  if (!is_valid_utf8(p.native())) return std::unexpected(SettingsError::NotUtf8);
  return p.native();
}

template <class Change>
std::expected<void, SettingsError> change_settings(const std::filesystem::path& settings, Change change) {
  // The lock spans load, change and save, so two setters cannot both load the old record and have
  // the later save drop the other's field. save_settings does not lock, so its callers must.
  std::lock_guard lock(settings_lock());
  auto c = load_for_change(settings);
  if (!c) return std::unexpected(c.error());
  change(*c);
  return save_settings(settings, *c);
}


}  // namespace

std::expected<Config, json::Error> parse_config(std::span<const std::uint8_t> bytes) {
  json::Reader r(bytes);
  Config c;
  if (auto ok = json::read_record(r, kShape, [&](json::Reader& rr, std::size_t i) { return read_field(rr, i, c); });
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The record alone is not enough: the reader's finish must succeed too.
  if (auto ok = r.finish(); !ok) return std::unexpected(std::move(ok.error()));
  return c;
}

Config load_settings(const std::filesystem::path& settings) {
  auto bytes = read_limited(settings, kNoLimit);
  if (!bytes) return Config{};
  auto c = parse_config(bytes->span());
  return c ? std::move(*c) : Config{};
}

std::expected<void, SettingsError> save_settings(const std::filesystem::path& settings, const Config& config) {
  // The parent folder is made before anything else, so a save into a fresh data folder works.
  if (!make_dirs(settings.parent_path())) return std::unexpected(SettingsError::Io);
  auto text = write_config(config);
  if (!text) return std::unexpected(text.error());
  if (auto kept = keep_unparsable(settings); !kept) return kept;
  auto tmp = settings;
  // "config.json" becomes "config.json.tmp"; a name without extension, "config", would also become
  // "config.json.tmp".
  tmp.replace_extension("json.tmp");
  if (!write_file_atomic(settings, tmp, as_bytes(*text), {.follow_links = true})) {
    return std::unexpected(SettingsError::Io);
  }
  return {};
}

std::mutex& settings_lock() {
  // A function-local static, initialized once across threads; QuietExitLauncher takes the same
  // mutex.
  static std::mutex m;
  return m;
}

std::filesystem::path settings_vault_path_or(const std::filesystem::path& settings,
                                             const std::filesystem::path& default_vault) {
  // load_settings without the lock, so this may see the file between two setters' saves.
  Config c = load_settings(settings);
  return c.vault_path ? std::filesystem::path(*c.vault_path) : default_vault;
}

std::string settings_device_id_or_insert(const std::filesystem::path& settings, std::string candidate) {
  std::lock_guard lock(settings_lock());
  auto c = load_for_change(settings);
  // When the file cannot be read the candidate is returned without being stored, so a later call
  // may answer a different id.
  if (!c) return candidate;
  // Example: a stored "abc" is returned and the candidate is dropped.
  if (c->device_id) return std::move(*c->device_id);
  c->device_id = candidate;
  (void)save_settings(settings, *c);
  return candidate;
}

std::expected<void, SettingsError> settings_set_sync_dir(const std::filesystem::path& settings,
                                                         const std::optional<std::filesystem::path>& dir) {
  // Conversion happens before locking, so a non-UTF-8 path fails with nothing written; nullopt
  // clears the field.
  std::optional<std::string> text;
  if (dir) {
    auto t = path_text(*dir);
    if (!t) return std::unexpected(t.error());
    text = std::move(*t);
  }
  return change_settings(settings, [&](Config& c) { c.sync_dir = std::move(text); });
}

std::expected<void, SettingsError> settings_set_vault_path(const std::filesystem::path& settings,
                                                           const std::filesystem::path& vault) {
  auto text = path_text(vault);
  if (!text) return std::unexpected(text.error());
  return change_settings(settings, [&](Config& c) { c.vault_path = std::move(*text); });
}

std::expected<void, SettingsError> settings_mark_autostart_initialized(const std::filesystem::path& settings) {
  return change_settings(settings, [](Config& c) { c.autostart_initialized = true; });
}

std::expected<std::filesystem::path, std::string> config_path(const AppDirs& dirs) {
  auto dir = app_data_dir(dirs);
  if (!dir) return std::unexpected(internal_error());
  return *dir / kConfigName;
}

std::expected<std::filesystem::path, std::string> vault_path(const AppDirs& dirs) {
  auto dir = app_data_dir(dirs);
  if (!dir) return std::unexpected(internal_error());
  // A stored vault_path is used as written; otherwise "vault.keldra" in the data folder.
  return settings_vault_path_or(*dir / kConfigName, *dir / kVaultName);
}

}  // namespace keldra
