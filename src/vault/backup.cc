#include "vault/backup.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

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
  if (!write_file_atomic(path, tmp, backup)) return std::unexpected(VaultError::Internal);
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
  std::optional<FileStamp> placed;
  if (had_file) {
    auto copied = copy_file_atomic(from, to, {.replace = false});
    if (!copied) return std::unexpected(MoveError::CopyFailed);
    placed = *copied;
  }
  if (!record()) {
    // The copy would block a retry at the same place; only the file this
    // call made goes, should someone have put another there since.
    if (placed) remove_if_same(to, *placed);
    return std::unexpected(MoveError::NotRecorded);
  }
  if (had_file) moves_.emplace_back(from, to);
  if (had_file) ::unlink(from.c_str());  // the copy is in use now; a stale old file harms nothing
  // The copy is a file of its own: later saves compare with it.
  if (placed && file_) file_ = placed;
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
