#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/secret.h"
#include "json/writer.h"
#include "lib/app_dirs.h"
#include "lib/services.h"
#include "lib/vault_commands.h"
#include "vault/vault_state.h"

namespace keldra {

// The page's view of folder sync.
struct SyncStatus {
  bool enabled = false;  // a sync folder is set
  std::string dir;       // "" while sync is off
  std::string device;    // this device's id
};

// {"enabled":…,"dir":…,"device":…}, in that order.
void write_sync_status(json::PlainWriter& w, const SyncStatus& status);

// One pass over `sync_dir` with this device's id, made and stored on first
// use. "e.internal" when no id is stored and none can be made.
CommandResult<void> run_sync(const AppDirs& dirs, VaultState& state, const std::filesystem::path& settings,
                             const std::filesystem::path& sync_dir);

// Makes and stores this device's id when there is none yet.
CommandResult<SyncStatus> sync_status(const AppDirs& dirs);
// Asks for a folder. Answers the folder now set, or the current one (""
// when none) when the dialog was cancelled. With a vault open, a folder
// holding only other vaults' blobs is refused with "e.syncForeign" and a
// pass runs once the folder is set.
CommandResult<std::string> sync_enable(const AppDirs& dirs, VaultState& state, DialogService& dialogs);
// Forgets the folder; its files, this device's blob included, stay.
CommandResult<void> sync_disable(const AppDirs& dirs);
// True when a pass ran and succeeded; false, touching nothing, while locked
// or with sync off.
CommandResult<bool> sync_now(const AppDirs& dirs, VaultState& state);
// Makes this device, which has no vault file, a member of the vault whose
// seed lies in a folder the user picks: copies the seed to the vault path,
// unlocks it, turns sync on and runs a first pass. False when the dialog was
// cancelled; "e.joinExists", before any dialog, when a vault is there. The
// password is wiped on every path.
CommandResult<bool> sync_join(const AppDirs& dirs, VaultState& state, SecretString master_password,
                              DialogService& dialogs);

// Rewrites the seed from the open vault when sync is on. Reports nothing: it
// follows changes that have already succeeded.
void refresh_sync_seed_if_enabled(const AppDirs& dirs, VaultState& state);

}  // namespace keldra
