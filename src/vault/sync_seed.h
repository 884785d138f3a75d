#pragma once

#include <expected>
#include <filesystem>

#include "vault/error.h"
#include "vault/vault_file.h"

namespace keldra {

// Writes "sync.seed" in `sync_dir` (created when missing): the open vault's
// file as save_vault writes it, but without browser links, which belong to
// this device alone. New devices join from it, so it carries the current
// password and recovery wraps. The caller holds the vault lock; the links are
// back in `vault` when the call returns, whatever happened.
std::expected<void, VaultError> write_sync_seed(const std::filesystem::path& sync_dir, Unlocked& vault);

}  // namespace keldra
