// The sync pass and the other operations that look into the sync folder
// under the vault lock.

#include <dirent.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/file.h"
#include "base/unicode.h"
#include "vault/sync_blob.h"
#include "vault/sync_merge.h"
#include "vault/sync_seed.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using std::unexpected;

// A check that fails for any reason counts as "nothing there".
bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The folder's entry names as the listing yields them; nothing when it
// cannot be opened (a file at the path included). An error while reading
// ends the listing: what it would have held is merged by a later pass.
std::optional<std::vector<std::string>> list_names(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// Some device's blob by its name. A name that is not UTF-8 names nothing of
// ours.
bool is_blob_entry(std::string_view name) { return is_valid_utf8(name) && is_sync_blob_name(name); }

// Every read in the folder is capped like the vault file and refuses
// anything but a regular file: the folder is shared, its content untrusted.
std::optional<VaultData> open_blob(const fs::path& file, const Unlocked& vault) {
  auto bytes = vault_read_limited(file, kVaultReadLimit);
  if (!bytes) return std::nullopt;
  auto data = decode_sync_blob(vault.key.span(), bytes->span());
  if (!data) return std::nullopt;
  return std::move(*data);
}

// Folds every other device's blob into the open vault, one at a time in
// listing order, each result in place at once. Peers that cannot be read
// or opened are skipped.
std::expected<void, VaultError> merge_peers(const fs::path& sync_dir, std::string_view own, Unlocked& vault) {
  if (!exists_at(sync_dir)) return {};
  auto names = list_names(sync_dir);
  if (!names) return unexpected(VaultError::Internal);
  for (const std::string& name : *names) {
    if (!is_blob_entry(name) || name == own) continue;
    if (auto peer = open_blob(sync_dir / name, vault)) {
      vault.data = merge_vault_data(std::move(vault.data), std::move(*peer));
    }
  }
  return {};
}

std::expected<void, VaultError> write_own_blob(const fs::path& sync_dir, const std::string& own,
                                               std::string_view device_id, const Unlocked& vault) {
  auto blob = seal_sync_blob(vault.key.span(), device_id, vault.data);
  if (!blob) return unexpected(blob.error());
  if (!make_dirs(sync_dir)) return unexpected(VaultError::Internal);
  // Peers read blobs with the vault file's cap. A link at the name is
  // replaced: in a folder others write, it may point anywhere.
  if (!write_file_atomic(sync_dir / own, sync_dir / (own + ".tmp"), as_bytes(*blob), {.limit = kVaultReadLimit})) {
    return unexpected(VaultError::Internal);
  }
  return {};
}

// A merge too large for the vault file would make every later save fail
// too: the content goes back to what the file holds, which the peers'
// blobs, untouched, can always bring again. Kept as it is when the file
// does not open.
void reopen_saved(const fs::path& path, Unlocked& vault) {
  auto bytes = vault_read_limited(path, kVaultReadLimit);
  if (!bytes) return;
  auto file = parse_vault_file_v2(bytes->span());
  if (!file) return;
  auto saved = open_v2(*file, SecretBytes(vault.key.span()));
  if (saved) vault.data = std::move(saved->data);
}

}  // namespace

std::expected<void, VaultError> VaultState::sync_run(const fs::path& vault_path, const fs::path& sync_dir,
                                                     std::string_view device_id) {
  return with_open([&](Unlocked& vault) -> std::expected<void, VaultError> {
    const std::string own = sync_blob_name(device_id);
    if (auto merged = merge_peers(sync_dir, own, vault); !merged) return merged;
    purge_tombstones(vault.data.entries, now_unix());
    // When the save fails the merge is kept for the next save, unless the
    // file could never hold it.
    if (auto saved = save_open(vault_path, vault); !saved) {
      if (saved.error() == VaultError::TooLarge) reopen_saved(save_target(vault_path), vault);
      return saved;
    }
    // The id names a file in a shared folder: nothing else may reach the path.
    if (!is_valid_device_id(device_id)) return unexpected(VaultError::Internal);
    if (auto written = write_own_blob(sync_dir, own, device_id, vault); !written) return written;
    if (!exists_at(sync_dir / kSyncSeedName)) return write_sync_seed(sync_dir, vault);
    return {};
  });
}

std::expected<bool, VaultError> VaultState::check_sync_folder(const fs::path& sync_dir) {
  return with_open([&](Unlocked& vault) -> std::expected<bool, VaultError> {
    if (!exists_at(sync_dir)) return false;
    auto names = list_names(sync_dir);
    if (!names) return unexpected(VaultError::Internal);
    bool holds_blobs = false;
    for (const std::string& name : *names) {
      if (!is_blob_entry(name)) continue;
      holds_blobs = true;
      if (open_blob(sync_dir / name, vault)) return false;
    }
    return holds_blobs;
  });
}

std::expected<void, VaultError> VaultState::refresh_sync_seed(const fs::path& sync_dir) {
  return with_open([&](Unlocked& vault) { return write_sync_seed(sync_dir, vault); });
}

}  // namespace keldra
