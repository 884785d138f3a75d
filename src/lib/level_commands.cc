/*
 * Runs the changes to how the vault key is protected. Each changing command resolves the vault
 * path and calls one VaultState method with it. A VaultError is mapped to its code text, and only
 * on success is the sync seed refreshed. The shared helper derives its result type from the
 * operation's expected value, so void and SecretString results both pass through it. The read-only
 * queries use the state or the file directly and leave the seed alone.
 */
#include "lib/level_commands.h"

#include <filesystem>
#include <type_traits>
#include <utility>

#include "lib/settings.h"
#include "lib/sync_commands.h"
#include "vault/error.h"
#include "vault/vault_file.h"

namespace keldra {
namespace {

using std::unexpected;

// Resolves the vault path, runs `op(path)` and turns its VaultError into the
// code text. On success the sync seed follows the change; whatever happens
// there is not the change's concern.
template <class Op>
auto change_then_refresh_seed(const AppDirs& dirs, VaultState& state, Op&& op) {
  using Value = typename std::invoke_result_t<Op&, const std::filesystem::path&>::value_type;
  auto path = vault_path(dirs);
  // A path failure is already a code, so it passes through unmapped.
  if (!path) return CommandResult<Value>(unexpected(std::move(path.error())));
  auto r = op(*path);
  // A failed change returns here, before the seed refresh, so the seed is left as it was.
  if (!r) return CommandResult<Value>(unexpected(vault_error_code(r.error())));
  refresh_sync_seed_if_enabled(dirs, state);
  // if constexpr is needed because a void result has no value to move out.
  if constexpr (std::is_void_v<Value>) {
    return CommandResult<Value>();
  } else {
    return CommandResult<Value>(std::move(*r));
  }
}

}  // namespace

std::string vault_level(const AppDirs& dirs, VaultState& state) {
  // The open vault's level comes first, and the file is read only when the state has none.
  if (auto level = state.current_level()) return std::move(*level);
  auto path = vault_path(dirs);
  // A missing path gives the default level rather than an error, which is how this query never
  // fails.
  if (!path) return default_level();
  return read_level(*path);
}

CommandResult<void> change_level(const AppDirs& dirs, VaultState& state, SecretString master_password,
                                 std::string level) {
  return change_then_refresh_seed(dirs, state, [&](const std::filesystem::path& path) {
    // The password and level are captured by reference. They live in this function's parameters
    // until the operation returns.
    return state.change_kdf_level(path, master_password.view(), level);
  });
}

CommandResult<void> change_master_password(const AppDirs& dirs, VaultState& state, SecretString current,
                                           SecretString next) {
  return change_then_refresh_seed(dirs, state, [&](const std::filesystem::path& path) {
    return state.change_password_wrap(path, current.view(), next.view());
  });
}

CommandResult<void> reset_master_password(const AppDirs& dirs, VaultState& state, SecretString next) {
  return change_then_refresh_seed(
      dirs, state, [&](const std::filesystem::path& path) { return state.reset_password_wrap(path, next.view()); });
}

CommandResult<SecretString> setup_recovery(const AppDirs& dirs, VaultState& state) {
  return change_then_refresh_seed(
      dirs, state, [&](const std::filesystem::path& path) { return state.create_recovery_wrap(path); });
}

CommandResult<void> remove_recovery(const AppDirs& dirs, VaultState& state) {
  return change_then_refresh_seed(
      dirs, state, [&](const std::filesystem::path& path) { return state.clear_recovery_wrap(path); });
}

// Answers from memory only, with no folders or file access.
bool has_recovery(VaultState& state) { return state.has_recovery(); }

CommandResult<bool> vault_has_recovery(const AppDirs& dirs) {
  auto path = vault_path(dirs);
  // The path error passes through as it is, while the file check's own result is returned
  // unchanged.
  if (!path) return unexpected(std::move(path.error()));
  return file_has_recovery(*path);
}

}  // namespace keldra
