/*
 * Writes the sync seed: it makes sure the folder exists, then saves a copy of the open vault while
 * a scope guard holds the browser links aside, putting them back when the function returns.
 */
#include "vault/sync_seed.h"

#include <utility>
#include <vector>

#include "base/file.h"
#include "vault/sync_blob.h"

namespace keldra {
namespace {

// Holds the vault's links aside and puts them back when it goes.
class LinksAside {
 public:
  // A moved-from vector is valid but its contents are unspecified, so clear() makes sure the saved
  // copy holds no links.
  explicit LinksAside(VaultData& data) : data_(data), kept_(std::move(data.browsers)) { data_.browsers.clear(); }
  ~LinksAside() { data_.browsers = std::move(kept_); }
  LinksAside(const LinksAside&) = delete;
  LinksAside& operator=(const LinksAside&) = delete;

 private:
  VaultData& data_;
  std::vector<BrowserLink> kept_;
};

}  // namespace

std::expected<void, VaultError> write_sync_seed(const std::filesystem::path& sync_dir, Unlocked& vault) {
  if (!make_dirs(sync_dir)) return std::unexpected(VaultError::Internal);
  // The guard lives until after save_vault_copy returns, so the links come back whether the save
  // succeeds or fails.
  LinksAside aside(vault.data);
  return save_vault_copy(sync_dir / kSyncSeedName, vault);
}

}  // namespace keldra
