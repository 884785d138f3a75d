#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_dirs.h"
#include "lib/services.h"
#include "lib/vault_commands.h"
#include "vault/vault_state.h"

namespace keldra {

// The dialogs of these commands: the save and open dialogs offer one filter
// "Keldra" for the extension "keldra"; the save dialog suggests the name
// below; the location change asks for a folder. Each command shows its
// dialog at its own step, without any store lock, so a failure found
// before it shows none; a dialog that fails or answers with no local path
// gives "e.internal".
inline constexpr std::string_view kVaultFilterName = "Keldra";
inline constexpr std::string_view kVaultFilterExtension = "keldra";
inline constexpr std::string_view kBackupSuggestedName = "keldra-backup.keldra";

// The vault path as text (bytes that are not UTF-8 become U+FFFD).
CommandResult<std::string> vault_location(const AppDirs& dirs);

// Copies the vault file byte for byte to the place chosen in a save dialog;
// a file there is replaced only once the copy is whole.
// True when written, false when cancelled; "e.notFound" (before any dialog)
// when there is no vault file, "e.copyFailed" when the copy fails.
CommandResult<bool> export_vault(const AppDirs& dirs, DialogService& dialogs);

// Replaces the vault file with a backup chosen in an open dialog and locks
// the vault; the old file is kept as "<vault name>.bak". True when replaced,
// false when cancelled; "e.badBackup" for a file that is unreadable, over
// 16 MiB or no vault file of either version, "e.internal" when the folder,
// the safety copy, the temporary file or the rename fails (the vault file
// and the state are then unchanged).
CommandResult<bool> restore_vault(const AppDirs& dirs, VaultState& state, DialogService& dialogs);

// Moves the vault file to "Keldra/vault.keldra" in a folder chosen in a
// folder dialog and records the new place in the settings. Answers the
// vault path in use afterwards (unchanged after a cancel or when the choice
// is the current place); "e.vaultAtLocation" when anything stands at the new
// place, "e.copyFailed" when the copy fails, "e.internal" for the folder or
// the settings (the copy made is then removed, so the same choice can be
// tried again). An unlocked vault stays unlocked and saves to the new place.
CommandResult<std::string> change_vault_location(const AppDirs& dirs, VaultState& state, DialogService& dialogs);

}  // namespace keldra
