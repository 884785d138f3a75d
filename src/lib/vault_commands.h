#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "lib/app_dirs.h"
#include "vault/entries.h"
#include "vault/vault_state.h"

namespace keldra {

// The vault's commands as the page calls them: each resolves the vault path
// anew (its failure code passes through unchanged), runs one operation on
// the shared state and answers with the value or the error code text.
// Passwords and recovery keys are taken over and wiped on every path.
template <class T>
using CommandResult = std::expected<T, std::string>;

// --- The vault itself ---

// True when anything stands at the vault path.
CommandResult<bool> vault_exists(const AppDirs& dirs);
// The recovery key text, or nothing when none was asked for.
CommandResult<std::optional<SecretString>> create_vault(const AppDirs& dirs, VaultState& state,
                                                        SecretString master_password, std::string level,
                                                        bool with_recovery);
CommandResult<void> unlock_vault(const AppDirs& dirs, VaultState& state, SecretString master_password);
CommandResult<void> unlock_vault_recovery(const AppDirs& dirs, VaultState& state, SecretString recovery);
void lock_vault(VaultState& state);
bool is_unlocked(VaultState& state);

// --- Entries ---

// The new entry's id.
CommandResult<std::string> add_entry(const AppDirs& dirs, VaultState& state, EntryInput input);
CommandResult<void> update_entry(const AppDirs& dirs, VaultState& state, std::string_view id, EntryInput input);
CommandResult<void> delete_entry(const AppDirs& dirs, VaultState& state, std::string_view id);
// The entry's favourite flag after the call.
CommandResult<bool> toggle_favorite(const AppDirs& dirs, VaultState& state, std::string_view id);
CommandResult<SecretString> reveal_password(VaultState& state, std::string_view id);
// A new 20-character password of all four classes, stored and returned;
// "e.genFailed" when it cannot be generated.
CommandResult<SecretString> regenerate_password(const AppDirs& dirs, VaultState& state, std::string_view id);
CommandResult<void> reorder_entries(const AppDirs& dirs, VaultState& state, std::vector<EntryOrder> order);

// --- Groups ---

CommandResult<void> create_group(const AppDirs& dirs, VaultState& state, std::string_view name);
CommandResult<void> rename_group(const AppDirs& dirs, VaultState& state, std::string_view from, std::string_view to);
CommandResult<void> delete_group(const AppDirs& dirs, VaultState& state, std::string_view name);
// Whether the group is pinned after the call.
CommandResult<bool> toggle_group_favorite(const AppDirs& dirs, VaultState& state, std::string_view name);
CommandResult<void> reorder_groups(const AppDirs& dirs, VaultState& state, std::vector<std::string> order);

}  // namespace keldra
