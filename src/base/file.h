#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "base/secret.h"

namespace keldra {

// The handful of system calls that reading and saving files go through.
// Tests replace it to fail any single step (open, a write, fsync, rename…).
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode) noexcept;
  virtual ssize_t read(int fd, void* buf, std::size_t n) noexcept;
  virtual ssize_t write(int fd, const void* buf, std::size_t n) noexcept;
  virtual int fstat(int fd, struct stat* st) noexcept;
  virtual int fchmod(int fd, mode_t mode) noexcept;
  virtual int fsync(int fd) noexcept;
  virtual int close(int fd) noexcept;
  virtual int rename(const char* from, const char* to) noexcept;
};

FileOps& file_ops() noexcept;

class ScopedFileOps {
 public:
  explicit ScopedFileOps(FileOps& ops) noexcept;
  ~ScopedFileOps();
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  FileOps* previous_;
};

enum class ReadError : std::uint8_t {
  Io,        // missing, unreadable, or not a regular file
  TooLarge,  // longer than the limit
};

// Reads a whole regular file, holding at most limit + 1 bytes. A file of
// exactly `limit` bytes is accepted. FIFOs, devices and folders are refused
// without blocking. The content is returned in a wiping buffer since some
// callers read plaintext (CSV exports).
std::expected<SecretBytes, ReadError> read_limited(const std::filesystem::path& path, std::uint64_t limit);

// Durable, private replacement of `target`: writes `tmp` (created 0600 with
// O_NOFOLLOW, truncated if it was there), fsyncs it, renames it over the
// target and fsyncs the folder. On failure returns errno; the target is
// untouched (a stale tmp may stay; the next save truncates it).
std::expected<void, int> write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& tmp,
                                           std::span<const std::uint8_t> content);

// write_file_atomic for content made piece by piece, so that it need not
// be held whole: the same temp file, steps and guarantees. open() makes the
// temp file, write() adds a piece, commit() fsyncs it and renames it over
// the target. Dropped before commit(), it leaves the target untouched.
class AtomicFileWriter {
 public:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path tmp);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  std::expected<void, int> open();
  std::expected<void, int> write(std::span<const std::uint8_t> piece);
  std::expected<void, int> commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path tmp_;
  int fd_ = -1;
};

// Creates `dir` and any missing parents with `mode` (0700 for our folders).
std::expected<void, int> make_dirs(const std::filesystem::path& dir, mode_t mode = 0700);

// Fsyncs a folder so a rename inside it survives a power loss.
std::expected<void, int> sync_dir(const std::filesystem::path& dir);

}  // namespace keldra
