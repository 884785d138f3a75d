/*
 * Command-layer wrappers over VaultState. Each operation that works on the vault file first
 * resolves the vault path through vault_path, which reads the settings file on every call, then
 * calls one VaultState method and turns a VaultError into its code text with vault_error_code.
 * with_vault_path and to_command carry that pattern; reveal_password, lock_vault and is_unlocked
 * skip the path step.
 */
#include "lib/vault_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <type_traits>
#include <utility>

#include "lib/settings.h"
#include "vault/error.h"
#include "vault/generator.h"

namespace keldra {
namespace {

using std::unexpected;

template <class T>
CommandResult<T> to_command(std::expected<T, VaultError> r) {
  if (!r) return unexpected(vault_error_code(r.error()));
  // if constexpr is needed because an expected<void> has no value to move out.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Resolves the vault path, then runs `op(path)`, an operation answering
// std::expected<T, VaultError>, and turns its error into the code text.
template <class Op>
auto with_vault_path(const AppDirs& dirs, Op&& op) {
  using Result = std::invoke_result_t<Op&, const std::filesystem::path&>;
  using Value = typename Result::value_type;
  auto path = vault_path(dirs);
  // The result is built explicitly so both returns deduce the same CommandResult<Value> for the
  // auto return type; op is not called when the path fails.
  if (!path) return CommandResult<Value>(unexpected(std::move(path.error())));
  return to_command(op(*path));
}

}  // namespace

CommandResult<bool> vault_exists(const AppDirs& dirs) {
  auto path = vault_path(dirs);
  if (!path) return unexpected(std::move(path.error()));
  struct stat st {};
  // lstat counts anything at the path, a folder or a dangling link included, as an existing vault.
  return ::lstat(path->c_str(), &st) == 0;
}

CommandResult<std::optional<SecretString>> create_vault(const AppDirs& dirs, VaultState& state,
                                                        SecretString master_password, std::string level,
                                                        bool with_recovery) {
  // The lambda captures by reference; master_password lives in this frame for the whole call and
  // only its view is passed on.
  return with_vault_path(dirs, [&](const std::filesystem::path& path) {
    return state.create_vault_file(path, master_password.view(), level, with_recovery);
  });
}

CommandResult<void> unlock_vault(const AppDirs& dirs, VaultState& state, SecretString master_password) {
  return with_vault_path(
      dirs, [&](const std::filesystem::path& path) { return state.unlock_vault_file(path, master_password.view()); });
}

CommandResult<void> unlock_vault_recovery(const AppDirs& dirs, VaultState& state, SecretString recovery) {
  return with_vault_path(
      dirs, [&](const std::filesystem::path& path) { return state.unlock_with_recovery(path, recovery.view()); });
}

void lock_vault(VaultState& state) { state.lock_vault(); }

bool is_unlocked(VaultState& state) { return state.is_unlocked(); }

CommandResult<std::string> add_entry(const AppDirs& dirs, VaultState& state, EntryInput input) {
  return with_vault_path(
      dirs, [&](const std::filesystem::path& path) { return state.insert_entry(path, std::move(input)); });
}

CommandResult<void> update_entry(const AppDirs& dirs, VaultState& state, std::string_view id, EntryInput input) {
  return with_vault_path(
      dirs, [&](const std::filesystem::path& path) { return state.replace_entry(path, id, std::move(input)); });
}

CommandResult<void> delete_entry(const AppDirs& dirs, VaultState& state, std::string_view id) {
  return with_vault_path(dirs, [&](const std::filesystem::path& path) { return state.tombstone_entry(path, id); });
}

CommandResult<bool> toggle_favorite(const AppDirs& dirs, VaultState& state, std::string_view id) {
  return with_vault_path(dirs, [&](const std::filesystem::path& path) { return state.flip_favorite(path, id); });
}

CommandResult<SecretString> reveal_password(VaultState& state, std::string_view id) {
  // No path is resolved: the password is asked of the state alone.
  return to_command(state.password_of(id));
}

CommandResult<SecretString> regenerate_password(const AppDirs& dirs, VaultState& state, std::string_view id) {
  // 20 characters drawing on all four character classes.
  constexpr PasswordOptions kOptions{.length = 20, .lowercase = true, .uppercase = true, .digits = true, .symbols = true};
  auto password = generate_password(kOptions);
  // A generation failure returns "e.genFailed" before the vault is touched.
  if (!password) return unexpected(std::string("e.genFailed"));
  auto stored = with_vault_path(
      dirs, [&](const std::filesystem::path& path) { return state.set_entry_password(path, id, *password); });
  // When storing fails the generated password is dropped and only the error is returned.
  if (!stored) return unexpected(std::move(stored.error()));
  // The new password is returned only after it was stored.
  return std::move(*password);
}

CommandResult<void> reorder_entries(const AppDirs& dirs, VaultState& state, std::vector<EntryOrder> order) {
  // The order list is moved into the operation, so this call's copy is consumed.
  return with_vault_path(
      dirs, [&](const std::filesystem::path& path) { return state.apply_entry_order(path, std::move(order)); });
}

CommandResult<void> create_group(const AppDirs& dirs, VaultState& state, std::string_view name) {
  return with_vault_path(dirs, [&](const std::filesystem::path& path) { return state.insert_group(path, name); });
}

CommandResult<void> rename_group(const AppDirs& dirs, VaultState& state, std::string_view from, std::string_view to) {
  return with_vault_path(
      dirs, [&](const std::filesystem::path& path) { return state.rename_group_everywhere(path, from, to); });
}

CommandResult<void> delete_group(const AppDirs& dirs, VaultState& state, std::string_view name) {
  return with_vault_path(dirs, [&](const std::filesystem::path& path) { return state.remove_group(path, name); });
}

CommandResult<bool> toggle_group_favorite(const AppDirs& dirs, VaultState& state, std::string_view name) {
  return with_vault_path(dirs,
                         [&](const std::filesystem::path& path) { return state.flip_group_favorite(path, name); });
}

CommandResult<void> reorder_groups(const AppDirs& dirs, VaultState& state, std::vector<std::string> order) {
  return with_vault_path(
      dirs, [&](const std::filesystem::path& path) { return state.apply_group_order(path, std::move(order)); });
}

}  // namespace keldra
