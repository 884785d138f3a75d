#include "vault/backup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/file.h"
#include "vault/error.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultVaultName = "vault.keldra";

// Closes on scope exit unless released.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) file_ops().close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

std::expected<void, int> write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = file_ops().write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return std::unexpected(w < 0 ? errno : EIO);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// The copy itself, from an open source to an open target.
std::expected<void, int> pump(int in, int out) {
  // The vault file is sealed, so a plain buffer serves.
  std::array<std::uint8_t, 64 * 1024> buf;
  for (;;) {
    const ssize_t r = file_ops().read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(errno);
    if (r == 0) return {};
    if (auto w = write_all(out, buf.data(), static_cast<std::size_t>(r)); !w) return w;
  }
}

}  // namespace

bool path_exists(const fs::path& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

std::expected<void, int> copy_file_durable(const fs::path& from, const fs::path& to, CopyMode mode,
                                           std::uint64_t limit) {
  // O_NONBLOCK on both ends: a FIFO at either name must not hold the copy
  // (nor the vault lock that a restore holds meanwhile).
  Fd in{file_ops().open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0)};
  if (in.fd < 0) return std::unexpected(errno);
  struct stat src {};
  if (file_ops().fstat(in.fd, &src) != 0) return std::unexpected(errno);
  if (!S_ISREG(src.st_mode)) return std::unexpected(EINVAL);
  if (static_cast<std::uint64_t>(src.st_size) > limit) return std::unexpected(EFBIG);
  if (mode == CopyMode::Replace) {
    // Opening the source itself for writing would truncate it.
    struct stat dst {};
    if (::stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
      return std::unexpected(EINVAL);
    }
  }

  const int excl = mode == CopyMode::CreateNew ? O_EXCL : O_TRUNC;
  Fd out{file_ops().open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | excl, 0600)};
  if (out.fd < 0) return std::unexpected(errno);
  struct stat dst {};
  if (file_ops().fstat(out.fd, &dst) != 0) return std::unexpected(errno);
  if (!S_ISREG(dst.st_mode)) return std::unexpected(EINVAL);
  auto done = pump(in.fd, out.fd);
  if (done && file_ops().fsync(out.fd) != 0) done = std::unexpected(errno);
  if (done && file_ops().close(out.release()) != 0) done = std::unexpected(errno);
  if (!done) {
    // Only a file this call created is ours to remove.
    if (mode == CopyMode::CreateNew) ::unlink(to.c_str());
    return done;
  }
  // As with every save: the content is on disk; a folder that cannot be
  // synced (some file systems refuse) leaves only the new name less durable.
  (void)sync_dir(to.parent_path());
  return {};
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
  if (path_exists(path) && !copy_file_durable(path, safety, CopyMode::Replace)) {
    return std::unexpected(VaultError::Internal);
  }
  if (!write_file_atomic(path, tmp, backup)) {
    ::unlink(tmp.c_str());
    return std::unexpected(VaultError::Internal);
  }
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
  if (had_file && !copy_file_durable(from, to, CopyMode::CreateNew)) return std::unexpected(MoveError::CopyFailed);
  if (!record()) return std::unexpected(MoveError::NotRecorded);
  if (had_file) moves_.emplace_back(from, to);
  if (had_file) ::unlink(from.c_str());  // the copy is in use now; a stale old file harms nothing
  // The copy is a file of its own: later saves compare with it.
  if (had_file && file_) file_ = stamp_file(to);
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
