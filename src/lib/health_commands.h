#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/vault_commands.h"
#include "vault/health.h"
#include "vault/pwned.h"
#include "vault/vault_state.h"

namespace keldra {

// The health view's checks. Each copies the candidates under the vault lock
// and does its work without it; none changes or saves the vault. The old
// passwords check is the state's own find_old. Failures of the snapshot:
// "e.locked", "e.internal".

// Entries with a non-empty weak password, in stored order.
CommandResult<std::vector<EntryRef>> find_weak(VaultState& state);

// Groups of two or more entries sharing a non-empty password, exactly equal.
CommandResult<std::vector<std::vector<EntryRef>>> find_duplicates(VaultState& state);

// How often the entry's password occurs in the breach collection. Also
// "e.entryNotFound", "e.hibpFailed", "e.hibpUnreadable".
CommandResult<std::int64_t> check_pwned(VaultState& state, std::string_view id, const RangeApi& api = {});

// The count of every entry with a non-empty password, one request each; the
// first failing request ends it with its code and no partial result.
CommandResult<std::vector<PwnedEntry>> check_all_pwned(VaultState& state, const RangeApi& api = {});

}  // namespace keldra
