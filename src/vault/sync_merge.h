#pragma once

#include <cstdint>
#include <vector>

#include "vault/records.h"

namespace keldra {

// Tombstones older than this (90 days) are purged by every sync pass.
inline constexpr std::int64_t kTombstoneMaxAge = 7'776'000;

// True when `incoming` takes the place of `stored`, two copies of one id:
// the later `updated_at` wins; on a tie a deleted copy beats a live one; on a
// full tie the greater entry_json bytes win, and equal texts keep `stored`.
// Only identical entries tie, so the winner never depends on which device's
// copy came first.
bool entry_supersedes(const Entry& incoming, const Entry& stored);

// Folds a peer's vault content into the local one. Entries: one per id,
// chosen by entry_supersedes, in local order with ids new here appended in
// the peer's order. Group and favourite-group lists: the local list, then
// each peer name it lacks. Browser links stay the local ones; the peer's are
// ignored.
VaultData merge_vault_data(VaultData local, VaultData peer);

// Drops tombstones whose age (now - updated_at, saturating) is more than
// kTombstoneMaxAge; everything else keeps its order.
void purge_tombstones(std::vector<Entry>& entries, std::int64_t now);

}  // namespace keldra
