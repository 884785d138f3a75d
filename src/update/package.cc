/*
 * Turns verified download bytes into one Debian package and asks the system's dpkg tools about it.
 * extract_package takes the bytes as they are when they start with the ar magic. Otherwise it
 * opens them as an in-memory ZIP through libzip and returns the first entry whose name ends in
 * ".deb", read in 64 KiB chunks under a byte cap. read_package_fields and dpkg_orders_above run
 * /usr/bin/dpkg-deb and /usr/bin/dpkg through run_system_program, so the package must already be
 * written to a file. They turn any failure of those programs into BadFields or false.
 */
#include "update/package.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "update/process.h"

namespace keldra {
namespace {

constexpr std::string_view kArMagic = "!<arch>\n";

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool is_zip(std::span<const std::uint8_t> bytes) {
  // Local file header, empty archive, or spanned archive marker.
  using std::string_view;
  return starts_with(bytes, string_view("PK\x03\x04", 4)) || starts_with(bytes, string_view("PK\x05\x06", 4)) ||
         starts_with(bytes, string_view("PK\x07\x08", 4));
}

// Matches the suffix without regard to case, because only the name's characters are folded to
// lower case: "Keldra.DEB" passes, and a name shorter than four characters never does.
bool has_deb_suffix(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  return std::equal(tail.begin(), tail.end(), ".deb", [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Reads one entry whole, counting the bytes actually decompressed rather than trusting the size in
// its header.
std::expected<std::vector<std::uint8_t>, PackageError> read_entry(zip_t* archive, zip_uint64_t index,
                                                                  std::uint64_t max_size) {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return std::unexpected(PackageError::BadArchive);
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[64 * 1024];
  while (true) {
    zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
    if (n < 0) return std::unexpected(PackageError::BadArchive);
    if (n == 0) break;
    // out.size() never exceeds max_size, so the subtraction cannot wrap: with max_size 100000 and
    // 90000 bytes held, a chunk of 20000 yields TooLarge.
    if (static_cast<std::uint64_t>(n) > max_size - out.size()) return std::unexpected(PackageError::TooLarge);
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, PackageError> from_zip(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t max_size) {
  zip_error_t error;
  zip_error_init(&error);
  // The freep argument 0 leaves `bytes` owned by the caller, so they must outlive the archive,
  // which is discarded before this function returns.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return std::unexpected(PackageError::BadArchive);
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  zip_error_fini(&error);
  if (!archive) {
    // When opening fails the archive has not taken the source over, so it is freed here; once the
    // archive opens, ZipCloser releases it with the archive.
    zip_source_free(source);
    return std::unexpected(PackageError::BadArchive);
  }

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), i, 0, &st) != 0) return std::unexpected(PackageError::BadArchive);
    // Entries without a name or the suffix are skipped. Only the first match is considered: if it
    // is not an ar archive, the search ends with NoPackage instead of trying later entries.
    if (!(st.valid & ZIP_STAT_NAME) || !has_deb_suffix(st.name)) continue;
    // A header size above the cap is refused before any reading; a header that understates its
    // size is still caught by read_entry.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > max_size) return std::unexpected(PackageError::TooLarge);
    auto data = read_entry(archive.get(), i, max_size);
    if (!data) return data;
    if (!is_deb(*data)) return std::unexpected(PackageError::NoPackage);
    return data;
  }
  return std::unexpected(PackageError::NoPackage);
}

}  // namespace

// Only the eight-byte ar magic is checked, so any ar archive counts.
bool is_deb(std::span<const std::uint8_t> bytes) { return starts_with(bytes, kArMagic); }

std::expected<std::vector<std::uint8_t>, PackageError> extract_package(std::span<const std::uint8_t> bytes,
                                                                       std::uint64_t max_size) {
  if (is_deb(bytes)) {
    // A direct package is size-checked before it is copied whole.
    if (bytes.size() > max_size) return std::unexpected(PackageError::TooLarge);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  if (is_zip(bytes)) return from_zip(bytes, max_size);
  return std::unexpected(PackageError::UnknownKind);
}

std::expected<PackageFields, PackageError> read_package_fields(const std::filesystem::path& deb) {
  // With several fields asked, dpkg-deb writes one "Name: value" line each.
  auto output = run_system_program({"/usr/bin/dpkg-deb", "--field", deb.string(), "Package", "Version"}, 64 * 1024);
  if (!output) return std::unexpected(PackageError::BadFields);
  PackageFields fields;
  std::string_view rest = *output;
  // Each pass cuts off one line; the min covers a last line with no newline, where find gives npos
  // and the line is all that remains.
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(line.size() + 1, rest.size()));
    // 9 is the length of "Package: " and of "Version: ". A repeated field keeps its last value, so
    // "Package: keldra\nVersion: 0.59.0\n" yields name "keldra" and version "0.59.0".
    if (line.starts_with("Package: ")) fields.name = line.substr(9);
    if (line.starts_with("Version: ")) fields.version = line.substr(9);
  }
  // A missing line and an empty value are both refused.
  if (fields.name.empty() || fields.version.empty()) return std::unexpected(PackageError::BadFields);
  return fields;
}

// A failure to start dpkg, a nonzero exit and excess output all come back from run_system_program
// as an error, and so as false.
bool dpkg_orders_above(std::string_view version, std::string_view current) {
  // Exit status 0 when the relation holds, 1 when it does not.
  return run_system_program({"/usr/bin/dpkg", "--compare-versions", std::string(version), "gt", std::string(current)},
                            4096)
      .has_value();
}

}  // namespace keldra
