#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldra {

enum class PackageError : std::uint8_t {
  UnknownKind,  // neither a Debian package nor a ZIP archive
  BadArchive,   // the ZIP archive does not open or an entry does not read
  NoPackage,    // the archive holds no Debian package
  TooLarge,     // the package inside is bigger than allowed
  BadFields,    // the Debian package's own name and version do not read
};

// True when `bytes` start like a Debian package (an "ar" archive).
bool is_deb(std::span<const std::uint8_t> bytes);

// The Debian package to install from verified download bytes: the bytes
// themselves when they are a package, or the first entry named "*.deb" of a
// ZIP archive, which must be one. Entry names only select; they never become
// paths. An entry is read to at most `max_size` bytes whatever its header says.
std::expected<std::vector<std::uint8_t>, PackageError> extract_package(std::span<const std::uint8_t> bytes,
                                                                       std::uint64_t max_size);

// What a Debian package says it is: its "Package" and "Version" fields.
struct PackageFields {
  std::string name;
  std::string version;
};

// Reads those fields from the package file at `deb` (an absolute path) with
// /usr/bin/dpkg-deb, the reader dpkg itself unpacks packages with.
std::expected<PackageFields, PackageError> read_package_fields(const std::filesystem::path& deb);

// Whether dpkg, which installs the package, orders `version` above
// `current` (/usr/bin/dpkg --compare-versions): false too when it cannot
// tell. Semantic versioning and dpkg disagree on some pairs (1.0.0 after
// 1.0.0-rc.1), and apt-get refuses what dpkg takes for a downgrade.
bool dpkg_orders_above(std::string_view version, std::string_view current);

}  // namespace keldra
