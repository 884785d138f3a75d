#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace keldra {

// Suffixes of the files kept beside the vault file by a restore.
inline constexpr std::string_view kSafetyCopySuffix = ".bak";
inline constexpr std::string_view kRestoreTempSuffix = ".resttmp";

enum class CopyMode : std::uint8_t {
  Replace,    // whatever file stands at the target is overwritten
  CreateNew,  // fails with EEXIST when anything stands at the target
};

// Copies the regular file `from` byte for byte to `to` (created 0600), then
// fsyncs the copy (and, as far as the file system allows, its folder), so
// the copy is on disk before anyone deletes the original. Copying a file onto itself is refused (EINVAL)
// rather than truncating it. A copy that CreateNew started and could not
// finish is removed. A source over `limit` bytes is refused (EFBIG) before
// the target is touched; so is anything at either end that is no regular
// file (EINVAL). Errors are errno values.
std::expected<void, int> copy_file_durable(const std::filesystem::path& from, const std::filesystem::path& to,
                                           CopyMode mode, std::uint64_t limit = UINT64_MAX);

// Whether anything (file, folder, link) stands at `path`; a path that cannot
// be examined counts as present, so nothing is overwritten on a guess.
bool path_exists(const std::filesystem::path& path) noexcept;

// The vault file's name as the restore names its side files: the last
// component of the path when it is UTF-8, else "vault.keldra".
std::string vault_file_name(const std::filesystem::path& vault);

// Why moving the vault file failed.
enum class MoveError : std::uint8_t {
  CopyFailed,   // the copy at the new place could not be made
  NotRecorded,  // the copy is made but the settings could not name it
};

}  // namespace keldra
