#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

struct XXH3_state_s;

namespace keldra {

// Which file stands at a path, as a read or a save of ours last saw it. A
// file another program put there (a file-sync client, a copy by hand) has
// another inode, size or modification time.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const struct stat& st) noexcept;

// The stamp of the file at `path`, links followed; none when nothing
// readable stands there.
std::optional<FileStamp> stamp_file(const std::filesystem::path& path) noexcept;

// A digest of a file's bytes, to tell whether two files hold the same.
using FileDigest = std::array<std::uint8_t, 16>;

// Builds a FileDigest from the bytes given piece by piece. The hash's
// state is the library's own, allocated by it (std::bad_alloc when it
// cannot be), so that its layout is always the one of the library loaded.
class DigestBuilder {
 public:
  DigestBuilder();
  ~DigestBuilder();
  DigestBuilder(const DigestBuilder&) = delete;
  DigestBuilder& operator=(const DigestBuilder&) = delete;
  void add(std::span<const std::uint8_t> piece) noexcept;
  FileDigest finish() noexcept;

 private:
  XXH3_state_s* state_;
};

FileDigest digest_of(std::span<const std::uint8_t> bytes);

// A store file as this program last read or saved it: which file stood
// there and what it held. Another stamp with the same bytes is still the
// same file: some file systems (FAT, exFAT, some user-space ones) change
// inode numbers, and some programs rewrite a file byte for byte.
struct KnownFile {
  FileStamp stamp;
  FileDigest digest{};
  friend bool operator==(const KnownFile&, const KnownFile&) = default;
};

// Whether the file at `path` (links followed) holds what `known` held: a
// regular file of the same length and bytes. An equal stamp is not enough:
// a rewrite in place within one tick of a coarse clock (FAT's is 2 s), or
// one that sets the time back, keeps it. False when the file cannot be
// read, and when this process could draw no secret for its digests.
bool holds_known(const std::filesystem::path& path, const KnownFile& known);

// Keeps the file at `path` beside it as "<name>.replaced-YYYYMMDDTHHMMSSZ"
// (the UTC time `now`; "-2", "-3"… when that name is taken): a second name
// for the same file where the file system allows it, a durable copy
// otherwise. Returns the name it was kept under, or errno.
std::expected<std::filesystem::path, int> keep_replaced(const std::filesystem::path& path, std::int64_t now);

// The one way a file that others may have put at one of our names leaves
// it. A swap or a rename has taken whatever stood at `place` to `aside`, a
// name of ours beside it that no step removes unseen. A regular file is
// removed when it holds `known` (nothing known: it is never ours), and
// otherwise moved to "<place>.replaced-…" as keep_replaced names it. A
// link, FIFO or socket, which holds nobody's bytes, is removed. A folder
// is never moved (EISDIR). On failure it stays at `aside` for a later
// settle.
std::expected<void, int> settle_aside(const std::filesystem::path& aside, const std::filesystem::path& place,
                                      const KnownFile* known, std::int64_t now);

// Removes the file at `place` when it holds `known` (the vault's old file
// after a move), in one rename aside and a settle: another program's file
// that stands there, even one put there an instant before, is kept as
// "<place>.replaced-…". What cannot be settled goes back to `place` unless
// something took its place meanwhile, and otherwise stays aside. ENOENT
// when nothing stands there.
std::expected<void, int> retire_known(const std::filesystem::path& place, const KnownFile& known);

}  // namespace keldra
