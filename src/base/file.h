#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/file_stamp.h"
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
  virtual int unlink(const char* path) noexcept;
  virtual int fsync(int fd) noexcept;
  virtual int close(int fd) noexcept;
  virtual int rename(const char* from, const char* to) noexcept;
  // A rename that fails with EEXIST rather than replace what stands at `to`
  // (EINVAL where the file system cannot tell).
  virtual int rename_noreplace(const char* from, const char* to) noexcept;
  // Swaps the files at the two names at once (EINVAL where the file system
  // cannot, ENOENT when either is missing).
  virtual int rename_exchange(const char* a, const char* b) noexcept;
  // A second name for a file, links at `from` followed.
  virtual int link(const char* from, const char* to) noexcept;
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

// The cap of every reader of the files this program saves and reads back
// (vault, authenticator, sync blob and seed, backups). A save must never
// write what its own reader would refuse.
inline constexpr std::uint64_t kFileReadLimit = 16u * 1024 * 1024;

enum class ReadError : std::uint8_t {
  Io,        // missing, unreadable, or not a regular file
  TooLarge,  // longer than the limit
};

// Reads a whole regular file, holding at most limit + 1 bytes. A file of
// exactly `limit` bytes is accepted. FIFOs, devices and folders are refused
// without blocking. The content is returned in a wiping buffer since some
// callers read plaintext (CSV exports). With `seen`, it is told which file
// was read and what it held, for a later save over it.
std::expected<SecretBytes, ReadError> read_limited(const std::filesystem::path& path, std::uint64_t limit,
                                                   KnownFile* seen = nullptr);

struct WriteOptions {
  // The cap of the reader that reads the file back: longer content is
  // refused (EFBIG) before anything is touched.
  std::uint64_t limit = UINT64_MAX;
  // False: EEXIST when anything stands at the target, which stays as it is.
  bool replace = true;
  // The user's own store files (vault, authenticator, settings), which the
  // user may keep elsewhere through a symbolic link: a link (or a chain of
  // them) at the target stays, and the file at its end is replaced through
  // a temp file of the same suffix beside it. Any other save replaces a
  // link at its target like any file, so that a save into a folder others
  // write (the shared sync folder) never reaches outside it.
  bool follow_links = false;
  // A store's record of its own file at the target, for store files that
  // other programs may replace (a file-sync client, a copy by hand): the
  // file it last read or saved there, when it knows one. The new file then
  // takes the place of what stands there in one exchange, and whatever
  // comes out, or is found at the temp name (left by a save that stopped
  // after its exchange), is settled against it (settle_aside): removed when
  // it is the known file, kept beside the target otherwise. A commit sets
  // it to the file it put in place.
  std::optional<KnownFile>* known = nullptr;
};

// Durable, private replacement of `target`: writes `tmp`, fsyncs it, puts
// it in place of the target and fsyncs the folder. The temp file is created
// anew, 0600, so a save never writes into, or waits on, a file it did not
// create: whatever stands at `tmp` first is removed (a stale temp file, a
// link, a FIFO someone planted), or, for a store save (`known`), settled.
// Only a regular file or a link at the target is replaced; a folder
// (EISDIR), FIFO, socket or device (EINVAL) there, after links are followed
// where they are, is refused before anything is written. Links at the
// target: see WriteOptions::follow_links. Returns the stamp of the file put
// in place. On failure returns errno; the target is untouched and the temp
// file removed.
std::expected<FileStamp, int> write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& tmp,
                                                std::span<const std::uint8_t> content, WriteOptions options = {});

// Moves `from` to `to` only when nothing stands at `to`: EEXIST otherwise.
// File systems without the no-replace flag fall back to a check and a
// rename, kept atomic within the process by a lock.
std::expected<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// write_file_atomic for content made piece by piece, so that it need not
// be held whole: the same temp file, steps, options and guarantees.
// open(size) makes the temp file for `size` bytes in all (EFBIG over the
// limit, before anything is touched), write() adds a piece, commit() fsyncs
// it and puts it in place; a commit after other than `size` bytes
// is refused (EINVAL). A failed step, or dropping the writer before
// commit(), removes the temp file and leaves the target untouched.
class AtomicFileWriter {
 public:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path tmp, WriteOptions options = {});
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  std::expected<void, int> open(std::uint64_t size);
  std::expected<void, int> write(std::span<const std::uint8_t> piece);
  std::expected<FileStamp, int> commit();

 private:
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path tmp_;
  WriteOptions options_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t written_ = 0;
  std::optional<DigestBuilder> digest_;  // of what is written, when a known file is kept
};

struct CopyOptions {
  std::uint64_t limit = UINT64_MAX;  // a longer source is refused (EFBIG)
  bool replace = true;               // false: EEXIST when anything stands at `to`
};

// Copies the regular file `from` to `to` as a save writes: into a new temp
// file of its own beside `to` (a name no file had, so nothing standing there
// is removed), fsynced, renamed over `to` (a link there is replaced), the
// folder fsynced. On any failure the temp file is removed and `to` is
// exactly as it was. A source over `options.limit` (EFBIG), a source that is
// no regular file (EINVAL), anything at `to` but a file or a link (EISDIR,
// EINVAL), and a copy of a file onto itself (EINVAL) are refused before `to`
// is touched; without `options.replace`, so is anything at `to` (EEXIST).
// Returns the copy as a known file: its stamp and the digest of the bytes
// copied.
std::expected<KnownFile, int> copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to,
                                              CopyOptions options = {});

// Tries the names "<stem>", "<stem>-2", "<stem>-3"… in turn until `take`
// (given one, returning 0 or errno) answers other than EEXIST: the name it
// took, or its errno (EEXIST after 99 names).
template <class Take>
std::expected<std::filesystem::path, int> take_free_name(const std::string& stem, Take take) {
  for (int n = 1; n <= 99; ++n) {
    const std::filesystem::path name = n == 1 ? stem : stem + "-" + std::to_string(n);
    const int err = take(name);
    if (err == 0) return name;
    if (err != EEXIST) return std::unexpected(err);
  }
  return std::unexpected(EEXIST);
}

// Removes `path` when it is still the file `placed` stamps, so that a step
// undone later removes only what it placed; anything else there stays.
void remove_if_same(const std::filesystem::path& path, const FileStamp& placed) noexcept;

// A folder only we can enter: a directory (links refused), ours, mode 0700.
// With `fix_mode`, a folder of ours that the umask left narrower is set to
// 0700 first.
bool is_private_dir(const std::filesystem::path& dir, bool fix_mode = false);

// Creates `dir` and any missing parents with `mode` (0700 for our folders).
std::expected<void, int> make_dirs(const std::filesystem::path& dir, mode_t mode = 0700);

// Fsyncs a folder so a rename inside it survives a power loss.
std::expected<void, int> sync_dir(const std::filesystem::path& dir);

}  // namespace keldra
