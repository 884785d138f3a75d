#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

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

// The stamp of the file at `path`, links followed; none when nothing
// readable stands there.
std::optional<FileStamp> stamp_file(const std::filesystem::path& path) noexcept;

// Keeps the file at `path` beside it as "<name>.replaced-YYYYMMDDTHHMMSSZ"
// (the UTC time `now`; "-2", "-3"… when that name is taken): a second name
// for the same file where the file system allows it, a durable copy
// otherwise. Returns the name it was kept under, or errno.
std::expected<std::filesystem::path, int> keep_replaced(const std::filesystem::path& path, std::int64_t now);

// What a store saves over: when the file at `target` is not the one
// `known` names, it is kept aside first, and `known` then names it so that
// it is kept once. Nothing is known before the first read or save.
std::expected<void, int> keep_if_replaced(const std::filesystem::path& target, std::optional<FileStamp>& known,
                                          std::int64_t now);

}  // namespace keldra
