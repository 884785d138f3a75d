#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace keldra {

// Suffixes of the files kept beside the vault file by a restore.
inline constexpr std::string_view kSafetyCopySuffix = ".bak";
inline constexpr std::string_view kRestoreTempSuffix = ".resttmp";

// Whether anything (file, folder, link) stands at `path`; a path that cannot
// be examined counts as present, so nothing is overwritten on a guess.
bool path_exists(const std::filesystem::path& path) noexcept;

// The vault file's name as the restore names its side files: the last
// component of the path when it is UTF-8, else "vault.keldra".
std::string vault_file_name(const std::filesystem::path& vault);

// Why moving the vault file failed.
enum class MoveError : std::uint8_t {
  CopyFailed,   // the copy at the new place could not be made
  NotRecorded,  // the settings could not name the copy, which is removed again
};

}  // namespace keldra
