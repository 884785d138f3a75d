#include "base/file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "base/env.h"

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
int FileOps::rename_exchange(const char* a, const char* b) noexcept {
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}
int FileOps::link(const char* from, const char* to) noexcept {
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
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

std::expected<SecretBytes, ReadError> read_limited(const std::filesystem::path& path, std::uint64_t limit,
                                                   KnownFile* seen) {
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
  // Stamped from the descriptor read: whatever comes to the path later is
  // another file.
  if (seen != nullptr) *seen = KnownFile{stamp_of(st), digest_of(out.span())};
  return out;
}

bool is_private_dir(const std::filesystem::path& dir, bool fix_mode) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && fix_mode && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) == 0;
  ok = ok && (st.st_mode & 07777) == 0700;
  ::close(fd);
  return ok;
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

namespace fs = std::filesystem;

// Where a store file's save lands: `target` itself, or, when it is a
// symbolic link, the end of its chain of links. Replacing the link would
// leave the file it names (in a synced or encrypted folder, say) stale.
std::expected<fs::path, int> save_place(const fs::path& target) {
  constexpr int kMaxLinks = 40;  // as the kernel follows them
  fs::path at = target;
  for (int hops = 0;; ++hops) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;  // missing is fine: the save creates it
    if (hops == kMaxLinks) return std::unexpected(ELOOP);
    char next[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), next, sizeof next);
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) == sizeof next) return std::unexpected(ENAMETOOLONG);
    const fs::path to(std::string(next, static_cast<std::size_t>(n)));
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
}

// The caller's temp name for `target`, beside `place` instead: the same
// suffix after the name of the file it replaces.
fs::path temp_beside(const fs::path& target, const fs::path& tmp, const fs::path& place) {
  if (place == target) return tmp;
  const std::string name = target.filename().native();
  std::string temp = tmp.filename().native();
  if (!name.empty() && temp.starts_with(name)) temp = place.filename().native() + temp.substr(name.size());
  return place.parent_path() / temp;
}

// Whether a save or a copy may put a file at `place`: nothing there, a
// regular file or a link. A folder, FIFO, socket or device is someone's
// on purpose (a link pointed at the wrong place, say) and is never
// replaced, nor moved aside.
std::expected<void, int> may_replace(const fs::path& place, struct stat* found = nullptr) {
  struct stat st{};
  if (::lstat(place.c_str(), &st) != 0) return errno == ENOENT ? std::expected<void, int>() : std::unexpected(errno);
  if (found != nullptr) *found = st;
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return std::unexpected(EINVAL);
  return {};
}

// Clears the temp name for a new temp file. A store save settles what
// stands there: a save stopped right after its exchange (a crash, a kill)
// left there what it took out of the target, which may be another
// program's file. Any other save removes it.
std::expected<void, int> clear_temp(const fs::path& tmp, const fs::path& target, const WriteOptions& options) {
  if (options.known == nullptr) {
    if (file_ops().unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
    return {};
  }
  const KnownFile* known = options.known->has_value() ? &**options.known : nullptr;
  auto settled = settle_aside(tmp, target, known, now_unix());
  if (!settled && settled.error() != ENOENT) return settled;
  return {};
}

// The temp file of a durable replacement of `size` bytes, new and private.
std::expected<void, int> open_temp(const fs::path& tmp, const fs::path& target, std::uint64_t size,
                                   const WriteOptions& options, Fd& f) {
  if (size > options.limit) return std::unexpected(EFBIG);
  if (options.replace) {
    if (auto ok = may_replace(target); !ok) return ok;
  }
  // Only a file this save creates is written: opening what stands at the
  // name could block (a FIFO) or write through to another file (a link).
  if (auto cleared = clear_temp(tmp, target, options); !cleared) return cleared;
  f.fd = file_ops().open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f.fd < 0) return std::unexpected(errno);
  return {};
}

// Where no exchange can be made: what stands at `target` is kept aside
// unless it is the known file, then the temp file is renamed over it. A
// file put there in between is lost, which only an exchange rules out.
std::expected<void, int> replace_after_check(const fs::path& tmp, const fs::path& target, const KnownFile& known) {
  if (stamp_file(target) && !holds_known(target, known)) {
    if (auto kept = keep_replaced(target, now_unix()); !kept) return std::unexpected(kept.error());
  }
  if (file_ops().rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(errno);
  return {};
}

// How putting the temp file in place ended.
enum class Outcome {
  Placed,    // the new file stands at the target
  Failed,    // nothing was moved: the temp file is still ours to remove
  Swapped,   // swapped out and back: what is at the temp name is settled
};

struct PlaceResult {
  Outcome outcome = Outcome::Placed;
  int err = 0;
};

// Puts the temp file at `target` in one exchange with whatever stands
// there, so that nothing another program put there in the meantime is
// written over; what comes out at `tmp` is settled against the known
// file. Once swapped, the new file stays: what could not be settled waits
// at `tmp` for the next save. Only a folder that got to the target after
// open_temp looked is swapped back, since a save never moves a folder.
PlaceResult exchange_into_place(const fs::path& tmp, const fs::path& target, const KnownFile& known) {
  constexpr int kTries = 8;
  for (int tries = 0; tries < kTries; ++tries) {
    if (file_ops().rename_exchange(tmp.c_str(), target.c_str()) == 0) {
      struct stat out{};
      if (::lstat(tmp.c_str(), &out) == 0 && S_ISDIR(out.st_mode)) {
        if (file_ops().rename_exchange(tmp.c_str(), target.c_str()) == 0) return {Outcome::Swapped, EISDIR};
      }
      (void)settle_aside(tmp, target, &known, now_unix());
      return {};
    }
    const int err = errno;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
      auto replaced = replace_after_check(tmp, target, known);
      return replaced ? PlaceResult{} : PlaceResult{Outcome::Failed, replaced.error()};
    }
    if (err != ENOENT) return {Outcome::Failed, err};
    // Nothing at the target: the file is put there, unless one came
    // meanwhile, which the next round exchanges with.
    auto moved = rename_no_replace(tmp, target);
    if (moved) return {};
    if (moved.error() != EEXIST) return {Outcome::Failed, moved.error()};
  }
  return {Outcome::Failed, EAGAIN};
}

PlaceResult put_in_place(const fs::path& tmp, const fs::path& target, const WriteOptions& options) {
  std::expected<void, int> moved;
  if (!options.replace) {
    moved = rename_no_replace(tmp, target);
  } else if (options.known != nullptr && options.known->has_value()) {
    return exchange_into_place(tmp, target, **options.known);
  } else if (file_ops().rename(tmp.c_str(), target.c_str()) != 0) {
    moved = std::unexpected(errno);
  }
  return moved ? PlaceResult{} : PlaceResult{Outcome::Failed, moved.error()};
}

// Makes the written temp file the target, durably; when that fails, the
// temp file goes. `made` gets the new file's stamp, read from its
// descriptor before it has a name anyone else would look at.
std::expected<void, int> replace_with_temp(Fd& f, const fs::path& target, const fs::path& tmp,
                                           const WriteOptions& options, KnownFile& made) {
  PlaceResult done{Outcome::Failed, 0};
  struct stat st{};
  if (file_ops().fsync(f.fd) != 0 || file_ops().fstat(f.fd, &st) != 0) {
    done.err = errno;
  } else if (file_ops().close(f.release()) != 0) {
    done.err = errno;
  } else {
    made.stamp = stamp_of(st);
    done = put_in_place(tmp, target, options);
  }
  if (done.outcome == Outcome::Failed) {
    if (f.fd >= 0) file_ops().close(f.release());
    file_ops().unlink(tmp.c_str());
  } else if (done.outcome == Outcome::Swapped) {
    // Ours, unless yet another file came to the target in that instant.
    (void)settle_aside(tmp, target, &made, now_unix());
  }
  if (done.outcome != Outcome::Placed) return std::unexpected(done.err);
  // The new content is in place. A failed folder sync only leaves the rename
  // itself less durable; reporting it would make callers roll back in memory
  // a change that is already on disk, so it is not an error.
  (void)sync_dir(target.parent_path());
  return {};
}

}  // namespace

std::expected<FileStamp, int> write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& tmp,
                                                std::span<const std::uint8_t> content, WriteOptions options) {
  AtomicFileWriter out(target, tmp, options);
  if (auto o = out.open(content.size()); !o) return std::unexpected(o.error());
  if (auto w = out.write(content); !w) return std::unexpected(w.error());
  return out.commit();
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path tmp, WriteOptions options)
    : target_(std::move(target)), tmp_(std::move(tmp)), options_(options) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) discard();
}

void AtomicFileWriter::discard() noexcept {
  file_ops().close(std::exchange(fd_, -1));
  file_ops().unlink(tmp_.c_str());
}

std::expected<void, int> AtomicFileWriter::open(std::uint64_t size) {
  // Without replace, a link at the target is something standing there.
  if (options_.replace && options_.follow_links) {
    auto place = save_place(target_);
    if (!place) return std::unexpected(place.error());
    tmp_ = temp_beside(target_, tmp_, *place);
    target_ = std::move(*place);
  }
  Fd f;
  if (auto o = open_temp(tmp_, target_, size, options_, f); !o) return o;
  fd_ = f.release();
  size_ = size;
  written_ = 0;
  if (options_.known != nullptr) digest_.emplace();
  return {};
}

std::expected<void, int> AtomicFileWriter::write(std::span<const std::uint8_t> piece) {
  if (fd_ < 0) return std::unexpected(EBADF);
  if (auto w = write_all(fd_, piece); !w) {
    discard();
    return w;
  }
  if (digest_) digest_->add(piece);
  written_ += piece.size();
  return {};
}

std::expected<FileStamp, int> AtomicFileWriter::commit() {
  if (fd_ < 0) return std::unexpected(EBADF);
  // Short or long, the file is not what the caller measured (and checked
  // against the reader's limit).
  if (written_ != size_) {
    discard();
    return std::unexpected(EINVAL);
  }
  Fd f{std::exchange(fd_, -1)};
  KnownFile made;
  if (digest_) made.digest = digest_->finish();
  if (auto placed = replace_with_temp(f, target_, tmp_, options_, made); !placed) {
    return std::unexpected(placed.error());
  }
  if (options_.known != nullptr) *options_.known = made;
  return made.stamp;
}

namespace {

// A name beside `place` that no file has, created for writing: copies go
// to folders the user picks, where a file at a fixed temp name may be
// theirs.
std::expected<fs::path, int> open_fresh_temp(const fs::path& place, Fd& f) {
  return take_free_name(place.string() + ".tmp-" + std::to_string(::getpid()), [&](const fs::path& name) {
    f.fd = file_ops().open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return f.fd >= 0 ? 0 : errno;
  });
}

// The copy's bytes, from an open source to an open target, and their digest.
std::expected<FileDigest, int> pump(int in, int out) {
  // The files copied are sealed, so a plain buffer serves.
  std::array<std::uint8_t, 64 * 1024> buf;
  DigestBuilder digest;
  for (;;) {
    const ssize_t r = file_ops().read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(errno);
    if (r == 0) return digest.finish();
    const std::span piece(buf.data(), static_cast<std::size_t>(r));
    if (auto w = write_all(out, piece); !w) return std::unexpected(w.error());
    digest.add(piece);
  }
}

// Whether `to` may take a copy of `src`: as a save's target, and never the
// source itself.
std::expected<void, int> may_copy_onto(const fs::path& to, const struct stat& src) {
  struct stat dst{};
  if (auto ok = may_replace(to, &dst); !ok) return ok;
  if (S_ISREG(dst.st_mode) && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return std::unexpected(EINVAL);
  return {};
}

}  // namespace

std::expected<KnownFile, int> copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to,
                                              CopyOptions options) {
  // O_NONBLOCK: a FIFO at the source must not hold the copy (nor the vault
  // lock that a restore holds meanwhile).
  Fd in{file_ops().open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0)};
  if (in.fd < 0) return std::unexpected(errno);
  struct stat src{};
  if (file_ops().fstat(in.fd, &src) != 0) return std::unexpected(errno);
  if (!S_ISREG(src.st_mode)) return std::unexpected(EINVAL);
  if (static_cast<std::uint64_t>(src.st_size) > options.limit) return std::unexpected(EFBIG);
  if (options.replace) {
    if (auto ok = may_copy_onto(to, src); !ok) return std::unexpected(ok.error());
  }

  Fd out;
  auto tmp = open_fresh_temp(to, out);
  if (!tmp) return std::unexpected(tmp.error());
  auto digest = pump(in.fd, out.fd);
  if (!digest) {
    file_ops().close(out.release());
    file_ops().unlink(tmp->c_str());
    return std::unexpected(digest.error());
  }
  KnownFile made;
  made.digest = *digest;
  const WriteOptions write{.replace = options.replace};
  if (auto placed = replace_with_temp(out, to, *tmp, write, made); !placed) {
    return std::unexpected(placed.error());
  }
  return made;
}

void remove_if_same(const std::filesystem::path& path, const FileStamp& placed) noexcept {
  if (stamp_file(path) == placed) file_ops().unlink(path.c_str());
}

}  // namespace keldra
