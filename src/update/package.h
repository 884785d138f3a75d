#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace keldra {

enum class PackageError : std::uint8_t {
  UnknownKind,  // neither a Debian package nor a ZIP archive
  BadArchive,   // the ZIP archive does not open or an entry does not read
  NoPackage,    // the archive holds no Debian package
  TooLarge,     // the package inside is bigger than allowed
};

// True when `bytes` start like a Debian package (an "ar" archive).
bool is_deb(std::span<const std::uint8_t> bytes);

// The Debian package to install from verified download bytes: the bytes
// themselves when they are a package, or the first entry named "*.deb" of a
// ZIP archive, which must be one. Entry names only select; they never become
// paths. An entry is read to at most `max_size` bytes whatever its header says.
std::expected<std::vector<std::uint8_t>, PackageError> extract_package(std::span<const std::uint8_t> bytes,
                                                                       std::uint64_t max_size);

}  // namespace keldra
