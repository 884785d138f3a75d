#include "vault/backup.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/codec.h"
#include "base/file.h"
#include "vault/error.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultVaultName = "vault.keldra";

}  // namespace

bool path_exists(const fs::path& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

std::string vault_file_name(const fs::path& vault) {
  const std::string name = vault.filename().native();
  if (name.empty()) return std::string(kDefaultVaultName);
  return utf8_str(name).value_or(std::string(kDefaultVaultName));
}

std::expected<void, VaultError> VaultState::restore_vault_file(const fs::path& path,
                                                               std::span<const std::uint8_t> backup) {
  const fs::path folder = path.parent_path();
  const std::string name = vault_file_name(path);
  const fs::path safety = folder / (name + std::string(kSafetyCopySuffix));
  const fs::path tmp = folder / (name + std::string(kRestoreTempSuffix));

  // Held, open or locked, poisoned or not, from the safety copy to the
  // locking: a save of the open vault can then neither slip past the safety
  // copy nor overwrite the restored file.
  auto guard = guarded_.lock();
  if (path_exists(path) && !copy_file_atomic(path, safety)) return std::unexpected(VaultError::Internal);
  if (!write_file_atomic(path, tmp, backup, {.follow_links = true})) return std::unexpected(VaultError::Internal);
  if (guard.has_value()) {
    drop_unlocked(*guard);
    guard.slot().reset();
  }
  file_.reset();
  ++changes_;
  return {};
}

std::expected<void, MoveError> VaultState::move_vault_file(const fs::path& from, const fs::path& to,
                                                           const std::function<bool()>& record) {
  // Held from the copy until the old file is gone, so that no save lands in
  // the old file after it was copied.
  auto guard = guarded_.lock();
  const bool had_file = path_exists(from);
  // While the vault is open, the file to move is the one this process read
  // or saved last. Another program's file at its place is kept aside there
  // by a save, which puts the open vault back to be moved.
  const bool open = !guard.poisoned() && guard.has_value();
  if (had_file && open && file_ && !holds_known(from, *file_)) {
    if (!save_open(from, *guard)) return std::unexpected(MoveError::CopyFailed);
  }
  std::optional<KnownFile> placed;
  if (had_file) {
    auto copied = copy_file_atomic(from, to, {.replace = false});
    if (!copied) return std::unexpected(MoveError::CopyFailed);
    placed = *copied;
  }
  if (!record()) {
    // The copy would block a retry at the same place; only the file this
    // call made goes, should someone have put another there since.
    if (placed) remove_if_same(to, placed->stamp);
    return std::unexpected(MoveError::NotRecorded);
  }
  if (had_file) {
    moves_.emplace_back(from, to);
    // The copy is in use now. The old file goes when it still holds what
    // was copied; a file another program delivered there since (a sync
    // client) is kept beside it. Failing that, a stale old file harms
    // nothing.
    (void)retire_known(from, *placed);
  }
  // The copy is a file of its own: later saves compare with it.
  if (open) file_ = placed;
  ++changes_;
  return {};
}

fs::path VaultState::save_target(const fs::path& path) const {
  // Every move takes the vault file from where it is, so any earlier place
  // is stale and the last destination is where the file lives now. A vault
  // made again at an old place (nothing moved away from it since) is left
  // alone: only a place that is empty now is redirected.
  if (moves_.empty() || path_exists(path) || !path_exists(moves_.back().second)) return path;
  const bool stale = std::any_of(moves_.begin(), moves_.end(), [&](const auto& m) { return m.first == path; });
  return stale ? moves_.back().second : path;
}

}  // namespace keldra
