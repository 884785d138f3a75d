#pragma once

#include <string>

#include "base/secret.h"
#include "lib/app_dirs.h"
#include "lib/vault_commands.h"
#include "vault/vault_state.h"

namespace keldra {

// The commands that change how the data key is protected: level, master
// password, recovery key. Passwords are taken over and wiped on every path.
// When sync is on, each successful change also rewrites the sync folder's
// seed, so that a device joining later needs the current password and no
// replaced or removed recovery key opens it.

// The open vault's level; while locked, the file's; "normal" when neither
// can be read. Never fails.
std::string vault_level(const AppDirs& dirs, VaultState& state);
CommandResult<void> change_level(const AppDirs& dirs, VaultState& state, SecretString master_password,
                                 std::string level);
CommandResult<void> change_master_password(const AppDirs& dirs, VaultState& state, SecretString current,
                                           SecretString next);
// After an unlock with the recovery key: no current password is asked for.
CommandResult<void> reset_master_password(const AppDirs& dirs, VaultState& state, SecretString next);
// The new recovery key text; any old key stops opening the vault file.
CommandResult<SecretString> setup_recovery(const AppDirs& dirs, VaultState& state);
CommandResult<void> remove_recovery(const AppDirs& dirs, VaultState& state);
// Whether the open vault has a recovery key; false while locked.
bool has_recovery(VaultState& state);
// Whether the vault file has a recovery key, without unlocking it.
CommandResult<bool> vault_has_recovery(const AppDirs& dirs);

}  // namespace keldra
