#include "lib/sync_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "base/codec.h"
#include "base/file.h"
#include "base/file_stamp.h"
#include "lib/settings.h"
#include "vault/error.h"
#include "vault/sync_blob.h"
#include "vault/vault_file.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using std::unexpected;

constexpr std::string_view kJoinExists = "e.joinExists";

// Anything at all, a folder or a dangling link included.
bool anything_at(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// This device's id, made once and kept in the settings. Without randomness
// only an id already stored will do: an empty one, once stored, would stay
// for good and fail every later pass.
CommandResult<std::string> device_id(const fs::path& settings) {
  std::optional<std::string> candidate = random_id(12);
  if (candidate) return settings_device_id_or_insert(settings, std::move(*candidate));
  Config config = load_settings(settings);
  if (config.device_id) return std::move(*config.device_id);
  return unexpected(internal_error());
}

// Puts the seed's bytes at the vault path through a private temporary file
// beside it ("vault.jointmp"), which never outlives the call. The folder
// dialog is not modal: a vault may have been created at the path meanwhile,
// and it is never replaced ("e.joinExists"). Returns which file it placed.
CommandResult<FileStamp> place_seed_copy(const fs::path& vault, std::span<const std::uint8_t> bytes) {
  if (vault.has_parent_path() && !make_dirs(vault.parent_path())) return unexpected(internal_error());
  fs::path tmp = vault;
  tmp.replace_extension("jointmp");
  auto placed = write_file_atomic(vault, tmp, bytes, {.replace = false});
  if (!placed) return unexpected(placed.error() == EEXIST ? std::string(kJoinExists) : internal_error());
  return *placed;
}

// The folder the user picked: nothing when cancelled; "e.internal" when the
// dialog failed or what was picked is no local folder.
CommandResult<std::optional<fs::path>> ask_folder(DialogService& dialogs) {
  auto picked = dialogs.pick_folder();
  if (!picked || (*picked && (*picked)->empty())) return unexpected(internal_error());
  return std::move(*picked);
}

}  // namespace

void write_sync_status(json::PlainWriter& w, const SyncStatus& status) {
  w.begin_object();
  w.member("enabled", status.enabled);
  w.member("dir", status.dir);
  w.member("device", status.device);
  w.end_object();
}

CommandResult<void> run_sync(const AppDirs& dirs, VaultState& state, const fs::path& settings,
                             const fs::path& sync_dir) {
  auto vault = vault_path(dirs);
  if (!vault) return unexpected(std::move(vault.error()));
  auto device = device_id(settings);
  if (!device) return unexpected(std::move(device.error()));
  if (auto ran = state.sync_run(*vault, sync_dir, *device); !ran) return unexpected(vault_error_code(ran.error()));
  return {};
}

CommandResult<SyncStatus> sync_status(const AppDirs& dirs) {
  auto settings = config_path(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  auto device = device_id(*settings);
  if (!device) return unexpected(std::move(device.error()));
  Config config = load_settings(*settings);
  return SyncStatus{
      .enabled = config.sync_dir.has_value(),
      .dir = config.sync_dir.value_or(std::string()),
      .device = std::move(*device),
  };
}

CommandResult<std::string> sync_enable(const AppDirs& dirs, VaultState& state, DialogService& dialogs) {
  auto settings = config_path(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  auto asked = ask_folder(dialogs);
  if (!asked) return unexpected(std::move(asked.error()));
  const std::optional<fs::path>& picked = *asked;
  if (!picked) return load_settings(*settings).sync_dir.value_or(std::string());

  // Without an open vault the folder cannot be tested; the first pass of a
  // later sync_now does the work.
  const bool open = state.is_unlocked();
  if (open) {
    auto foreign = state.check_sync_folder(*picked);
    if (!foreign) return unexpected(vault_error_code(foreign.error()));
    if (*foreign) return unexpected(std::string("e.syncForeign"));
  }
  if (!settings_set_sync_dir(*settings, *picked)) return unexpected(internal_error());
  if (open) {
    if (auto ran = run_sync(dirs, state, *settings, *picked); !ran) return unexpected(std::move(ran.error()));
  }
  return picked->native();
}

CommandResult<void> sync_disable(const AppDirs& dirs) {
  auto settings = config_path(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  if (!settings_set_sync_dir(*settings, std::nullopt)) return unexpected(internal_error());
  return {};
}

CommandResult<bool> sync_now(const AppDirs& dirs, VaultState& state) {
  if (!state.is_unlocked()) return false;
  auto settings = config_path(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  Config config = load_settings(*settings);
  if (!config.sync_dir) return false;
  if (auto ran = run_sync(dirs, state, *settings, *config.sync_dir); !ran) return unexpected(std::move(ran.error()));
  return true;
}

CommandResult<bool> sync_join(const AppDirs& dirs, VaultState& state, SecretString master_password,
                              DialogService& dialogs) {
  auto vault = vault_path(dirs);
  if (!vault) return unexpected(std::move(vault.error()));
  if (anything_at(*vault)) return unexpected(std::string(kJoinExists));
  auto asked = ask_folder(dialogs);
  if (!asked) return unexpected(std::move(asked.error()));
  const std::optional<fs::path>& picked = *asked;
  if (!picked) return false;

  const fs::path seed = *picked / kSyncSeedName;
  if (!exists_at(seed)) return unexpected(std::string("e.joinNoSeed"));
  auto bytes = vault_read_limited(seed, kVaultReadLimit);
  if (!bytes || !is_vault_file(bytes->span())) return unexpected(bad_backup_error());
  auto placed = place_seed_copy(*vault, bytes->span());
  if (!placed) return unexpected(std::move(placed.error()));

  // Whether the password fits is only learnt here; a copy it does not open
  // must not stay behind as this device's vault.
  if (auto unlocked = state.unlock_vault_file(*vault, master_password.view()); !unlocked) {
    // Only the file placed here: a restore may have put another one there
    // while the password was tried.
    remove_if_same(*vault, *placed);
    return unexpected(vault_error_code(unlocked.error()));
  }
  auto settings = config_path(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  if (!settings_set_sync_dir(*settings, *picked)) return unexpected(internal_error());
  if (auto ran = run_sync(dirs, state, *settings, *picked); !ran) return unexpected(std::move(ran.error()));
  return true;
}

void refresh_sync_seed_if_enabled(const AppDirs& dirs, VaultState& state) {
  auto settings = config_path(dirs);
  if (!settings) return;
  Config config = load_settings(*settings);
  if (config.sync_dir) (void)state.refresh_sync_seed(*config.sync_dir);
}

}  // namespace keldra
