#include "totp/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file.h"

namespace keldra {
namespace {

std::mutex& process_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::expected<TotpFileLock, TotpError> TotpFileLock::acquire(const std::filesystem::path& store_path) {
  std::unique_lock<std::mutex> held(process_mutex());
  if (auto parent = store_path.parent_path(); !parent.empty()) {
    if (!make_dirs(parent)) return std::unexpected(TotpError::Io);
  }
  std::filesystem::path lock_path = store_path;
  lock_path += ".lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // In a folder nobody may write to, no save can interleave either: reading
    // the store must not depend on creating the lock file.
    if (errno == EACCES || errno == EROFS || errno == EPERM) return TotpFileLock(std::move(held), -1);
    return std::unexpected(TotpError::Io);
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return std::unexpected(TotpError::Io);
  }
  return TotpFileLock(std::move(held), fd);
}

std::unique_lock<std::mutex> TotpFileLock::hold_in_process() { return std::unique_lock<std::mutex>(process_mutex()); }

TotpFileLock::TotpFileLock(TotpFileLock&& other) noexcept
    : held_(std::move(other.held_)), fd_(std::exchange(other.fd_, -1)) {}

TotpFileLock::~TotpFileLock() {
  // Closing the only descriptor of the lock file releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace keldra
