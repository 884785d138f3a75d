/*
 * Turns the vault's health checks into command results. Each function first takes a copy from the
 * VaultState, either all candidates or one entry's password. A failure there is mapped through
 * vault_error_code, and a failure of the check itself through pwned_error_code.
 */
#include "lib/health_commands.h"

#include <utility>

#include "vault/error.h"

namespace keldra {

CommandResult<std::vector<EntryRef>> find_weak(VaultState& state) {
  auto candidates = state.snapshot_for_checks();
  if (!candidates) return std::unexpected(vault_error_code(candidates.error()));
  // The snapshot is moved in, so weak_entries works on this copy alone.
  return weak_entries(std::move(*candidates));
}

CommandResult<std::vector<std::vector<EntryRef>>> find_duplicates(VaultState& state) {
  auto candidates = state.snapshot_for_checks();
  if (!candidates) return std::unexpected(vault_error_code(candidates.error()));
  return duplicate_groups(std::move(*candidates));
}

CommandResult<std::int64_t> check_pwned(VaultState& state, std::string_view id, const RangeApi& api) {
  // Only this check looks up a single entry by id, instead of taking the whole snapshot.
  auto password = state.password_of(id);  // wiped when it goes
  if (!password) return std::unexpected(vault_error_code(password.error()));
  auto count = pwned_count(password->view(), api);
  if (!count) return std::unexpected(pwned_error_code(count.error()));
  return *count;
}

CommandResult<std::vector<PwnedEntry>> check_all_pwned(VaultState& state, const RangeApi& api) {
  auto candidates = state.snapshot_for_checks();
  if (!candidates) return std::unexpected(vault_error_code(candidates.error()));
  auto entries = pwned_entries(std::move(*candidates), api);
  if (!entries) return std::unexpected(pwned_error_code(entries.error()));
  // The entries are moved out of the expected, so no copy of the result list is made.
  return std::move(*entries);
}

}  // namespace keldra
