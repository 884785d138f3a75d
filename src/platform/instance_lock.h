#pragma once

// First-instance test by an advisory lock, for when no session bus can
// carry the single-instance hand-over.

#include <expected>
#include <filesystem>

namespace keldra {

enum class InstanceLockError { Held, Io };

class InstanceLock {
 public:
  // Opens (0600) and locks `path` without waiting. Held: another process of
  // ours runs.
  static std::expected<InstanceLock, InstanceLockError> acquire(const std::filesystem::path& path);
  InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace keldra
