/*
 * Decides whether this process is the first instance by taking an exclusive, non-blocking flock on
 * a file. The lock lasts as long as the InstanceLock holds the descriptor.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace keldra {

std::expected<InstanceLock, InstanceLockError> InstanceLock::acquire(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a symlink at the path, and O_CLOEXEC keeps the descriptor out of child
  // programs.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(InstanceLockError::Io);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close, which may change it.
    const int err = errno;
    ::close(fd);
    return std::unexpected(err == EWOULDBLOCK ? InstanceLockError::Held : InstanceLockError::Io);
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace keldra
