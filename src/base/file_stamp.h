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

// Builds a FileDigest from the bytes given piece by piece.
class DigestBuilder {
 public:
  DigestBuilder() noexcept;
  DigestBuilder(const DigestBuilder&) = delete;
  DigestBuilder& operator=(const DigestBuilder&) = delete;
  void add(std::span<const std::uint8_t> piece) noexcept;
  FileDigest finish() noexcept;

 private:
  XXH3_state_s* state() noexcept;
  // The hash's state, held here rather than allocated (its type is the
  // library's; file_stamp.cc checks that it fits).
  alignas(64) unsigned char state_[576];
};

FileDigest digest_of(std::span<const std::uint8_t> bytes) noexcept;

// A store file as this program last read or saved it: which file stood
// there and what it held. Another stamp with the same bytes is still the
// same file: some file systems (FAT, exFAT, some user-space ones) change
// inode numbers, and some programs rewrite a file byte for byte.
struct KnownFile {
  FileStamp stamp;
  FileDigest digest{};
  friend bool operator==(const KnownFile&, const KnownFile&) = default;
};

// Whether the file at `path` (links followed) is `known`: the same stamp,
// or the same bytes. A file that cannot be read is not.
bool holds_known(const std::filesystem::path& path, const KnownFile& known) noexcept;

// Keeps the file at `path` beside it as "<name>.replaced-YYYYMMDDTHHMMSSZ"
// (the UTC time `now`; "-2", "-3"… when that name is taken): a second name
// for the same file where the file system allows it, a durable copy
// otherwise. Returns the name it was kept under, or errno.
std::expected<std::filesystem::path, int> keep_replaced(const std::filesystem::path& path, std::int64_t now);

// After a rename took the file that stood at `place` to `aside` (a name of
// ours beside it): removes it when it is `known`, and otherwise moves it to
// "<place>.replaced-…" as keep_replaced names it. On failure it is still at
// `aside`.
std::expected<void, int> settle_aside(const std::filesystem::path& aside, const std::filesystem::path& place,
                                      const KnownFile& known, std::int64_t now);

}  // namespace keldra
