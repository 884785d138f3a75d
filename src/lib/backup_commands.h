#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_dirs.h"
#include "lib/vault_commands.h"
#include "vault/vault_state.h"

namespace keldra {

// What a file or folder dialog answered: the chosen path, nothing when the
// user cancelled, or NotAPath when the answer names no local path (or the
// dialog could not be shown).
enum class ChoiceError : std::uint8_t { NotAPath };
using PathChoice = std::expected<std::optional<std::filesystem::path>, ChoiceError>;
// Shows one dialog and blocks until it closes. The commands call it at
// their own point, so a failure found before it shows no dialog at all. The
// caller must hold no store lock.
using ChoosePath = std::function<PathChoice()>;

// The dialogs of these commands: the save and open dialogs offer one filter
// "Keldra" for the extension "keldra"; the save dialog suggests the name
// below; the location change asks for a folder.
inline constexpr std::string_view kVaultFilterName = "Keldra";
inline constexpr std::string_view kVaultFilterExtension = "keldra";
inline constexpr std::string_view kBackupSuggestedName = "keldra-backup.keldra";

// The vault path as text (bytes that are not UTF-8 become U+FFFD).
CommandResult<std::string> vault_location(const AppDirs& dirs);

// Copies the vault file byte for byte to the place chosen in a save dialog.
// True when written, false when cancelled; "e.notFound" (before any dialog)
// when there is no vault file, "e.copyFailed" when the copy fails.
CommandResult<bool> export_vault(const AppDirs& dirs, const ChoosePath& choose_save_file);

// Replaces the vault file with a backup chosen in an open dialog and locks
// the vault; the old file is kept as "<vault name>.bak". True when replaced,
// false when cancelled; "e.badBackup" for a file that is unreadable, over
// 16 MiB or no vault file of either version, "e.internal" when the folder,
// the safety copy, the temporary file or the rename fails (the vault file
// and the state are then unchanged).
CommandResult<bool> restore_vault(const AppDirs& dirs, VaultState& state, const ChoosePath& choose_backup);

// Moves the vault file to "Keldra/vault.keldra" in a folder chosen in a
// folder dialog and records the new place in the settings. Answers the
// vault path in use afterwards (unchanged after a cancel or when the choice
// is the current place); "e.vaultAtLocation" when anything stands at the new
// place, "e.copyFailed" when the copy fails, "e.internal" for the folder or
// the settings. An unlocked vault stays unlocked and saves to the new place.
CommandResult<std::string> change_vault_location(const AppDirs& dirs, VaultState& state,
                                                 const ChoosePath& choose_folder);

}  // namespace keldra
