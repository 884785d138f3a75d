#include "base/file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

namespace keldra {
namespace {

std::atomic<FileOps*> g_ops{nullptr};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) file_ops().close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = file_ops().write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

int FileOps::open(const char* path, int flags, mode_t mode) noexcept { return ::open(path, flags, mode); }
ssize_t FileOps::read(int fd, void* buf, std::size_t n) noexcept { return ::read(fd, buf, n); }
ssize_t FileOps::write(int fd, const void* buf, std::size_t n) noexcept { return ::write(fd, buf, n); }
int FileOps::fstat(int fd, struct stat* st) noexcept { return ::fstat(fd, st); }
int FileOps::unlink(const char* path) noexcept { return ::unlink(path); }
int FileOps::fsync(int fd) noexcept { return ::fsync(fd); }
int FileOps::close(int fd) noexcept { return ::close(fd); }
int FileOps::rename(const char* from, const char* to) noexcept { return ::rename(from, to); }
int FileOps::rename_noreplace(const char* from, const char* to) noexcept {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

FileOps& file_ops() noexcept {
  static FileOps real;
  FileOps* o = g_ops.load(std::memory_order_acquire);
  return o != nullptr ? *o : real;
}

ScopedFileOps::ScopedFileOps(FileOps& ops) noexcept : previous_(g_ops.exchange(&ops, std::memory_order_acq_rel)) {}
ScopedFileOps::~ScopedFileOps() { g_ops.store(previous_, std::memory_order_release); }

namespace {

// Reads on into `out` until it holds `want` bytes or the file ends:
// straight into the buffer's room while it has some (a file read whole
// passes through no other memory), else through a chunk on the stack.
std::expected<void, ReadError> read_up_to(int fd, SecretBytes& out, std::uint64_t want) {
  std::uint8_t chunk[65536];
  std::expected<void, ReadError> result;
  while (out.size() < want) {
    const std::size_t at = out.size();
    const std::size_t room = out.capacity() - at;
    const std::size_t ask =
        static_cast<std::size_t>(std::min<std::uint64_t>(room != 0 ? room : sizeof chunk, want - at));
    std::uint8_t* const to = room != 0 ? out.extend(ask) : chunk;
    const ssize_t n = file_ops().read(fd, to, ask);
    const int err = errno;
    if (room != 0) out.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (err == EINTR) continue;
      result = std::unexpected(ReadError::Io);
      break;
    }
    if (n == 0) break;
    if (room == 0) out.append(chunk, static_cast<std::size_t>(n));
  }
  secure_wipe(chunk, sizeof chunk);
  return result;
}

}  // namespace

std::expected<SecretBytes, ReadError> read_limited(const std::filesystem::path& path, std::uint64_t limit) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer.
  Fd f{file_ops().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0)};
  if (f.fd < 0) return std::unexpected(ReadError::Io);
  struct stat st{};
  if (file_ops().fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(ReadError::Io);

  SecretBytes out;
  const std::uint64_t want = limit + 1;  // one byte past the limit tells "too large"
  const std::uint64_t hint = static_cast<std::uint64_t>(st.st_size) + 1;
  out.reserve(static_cast<std::size_t>(std::min(want, std::max<std::uint64_t>(hint, 4096))));
  if (auto r = read_up_to(f.fd, out, want); !r) return std::unexpected(r.error());
  if (out.size() > limit) return std::unexpected(ReadError::TooLarge);
  return out;
}

std::expected<void, int> make_dirs(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
    if (auto r = make_dirs(parent, mode); !r) return r;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(errno);
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(ENOTDIR);
  return {};
}

std::expected<void, int> sync_dir(const std::filesystem::path& dir) {
  const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
  Fd f{file_ops().open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)};
  if (f.fd < 0) return std::unexpected(errno);
  if (file_ops().fsync(f.fd) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  static std::mutex fallback;
  std::lock_guard<std::mutex> hold(fallback);
  if (file_ops().rename_noreplace(from.c_str(), to.c_str()) == 0) return {};
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return std::unexpected(err);
  struct stat st{};
  if (::lstat(to.c_str(), &st) == 0) return std::unexpected(EEXIST);
  if (file_ops().rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

namespace {

// The temp file of a durable replacement of `size` bytes, new and private.
std::expected<void, int> open_temp(const std::filesystem::path& tmp, std::uint64_t size, WriteOptions options, Fd& f) {
  if (size > options.limit) return std::unexpected(EFBIG);
  // Only a file this save creates is written: opening what stands at the
  // name could block (a FIFO) or write through to another file (a link).
  if (file_ops().unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  f.fd = file_ops().open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f.fd < 0) return std::unexpected(errno);
  return {};
}

// Makes the written temp file the target, durably.
std::expected<void, int> replace_with_temp(Fd& f, const std::filesystem::path& target,
                                           const std::filesystem::path& tmp, WriteOptions options) {
  if (file_ops().fsync(f.fd) != 0) return std::unexpected(errno);
  if (file_ops().close(f.release()) != 0) return std::unexpected(errno);
  if (options.replace) {
    if (file_ops().rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(errno);
  } else if (auto moved = rename_no_replace(tmp, target); !moved) {
    return moved;
  }
  // The new content is in place. A failed folder sync only leaves the rename
  // itself less durable; reporting it would make callers roll back in memory
  // a change that is already on disk, so it is not an error.
  (void)sync_dir(target.parent_path());
  return {};
}

}  // namespace

std::expected<void, int> write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& tmp,
                                           std::span<const std::uint8_t> content, WriteOptions options) {
  Fd f;
  if (auto o = open_temp(tmp, content.size(), options, f); !o) return o;
  if (auto w = write_all(f.fd, content); !w) return w;
  return replace_with_temp(f, target, tmp, options);
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path tmp, WriteOptions options)
    : target_(std::move(target)), tmp_(std::move(tmp)), options_(options) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) file_ops().close(fd_);
}

std::expected<void, int> AtomicFileWriter::open(std::uint64_t size) {
  Fd f;
  if (auto o = open_temp(tmp_, size, options_, f); !o) return o;
  fd_ = f.release();
  return {};
}

std::expected<void, int> AtomicFileWriter::write(std::span<const std::uint8_t> piece) {
  if (fd_ < 0) return std::unexpected(EBADF);
  return write_all(fd_, piece);
}

std::expected<void, int> AtomicFileWriter::commit() {
  if (fd_ < 0) return std::unexpected(EBADF);
  Fd f{std::exchange(fd_, -1)};
  return replace_with_temp(f, target_, tmp_, options_);
}

}  // namespace keldra
