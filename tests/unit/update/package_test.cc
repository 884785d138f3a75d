/*
 * Tests extract_package, which returns the Debian package bytes from a download that is either a
 * bare package or a ZIP holding one, under a size cap. Each case table pairs a description with a
 * download, and in the refusal table also a cap and the PackageError expected.
 */
#include "update/package.h"

#include <gtest/gtest.h>

#include "unit/update/zip_fixture.h"

namespace keldra {
namespace {

using test::make_zip;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// An ar header with a debian-binary member, which is enough here to be taken as a package.
const std::string kDeb = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";

TEST(Package, TakesTheDebianPackageFromTheDownload) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> download;
  } cases[] = {
      {"bare package", bytes_of(kDeb)},
      {"in a ZIP", make_zip({{"README.txt", "read me"}, {"keldra_0.59.0_amd64.deb", kDeb}})},
      {"upper-case suffix", make_zip({{"KELDRA.DEB", kDeb}})},
      {"name is never a path", make_zip({{"../../../tmp/evil.deb", kDeb}})},
      {"first package wins", make_zip({{"a/first.deb", kDeb}, {"second.deb", kDeb + "tail"}})},
  };
  for (const auto& c : cases) {
    auto r = extract_package(c.download, 1 << 20);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(*r, bytes_of(kDeb)) << c.what;
  }
}

TEST(Package, RefusesEverythingElse) {
  const std::string msi("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi", 12);
  const struct {
    const char* what;
    std::vector<std::uint8_t> download;
    std::uint64_t max;
    PackageError error;
  } cases[] = {
      {"empty", {}, 1 << 20, PackageError::UnknownKind},
      {"an EXE", bytes_of("MZ\x90\x00 exe"), 1 << 20, PackageError::UnknownKind},
      {"an MSI", bytes_of(msi), 1 << 20, PackageError::UnknownKind},
      {"damaged ZIP", bytes_of("PK\x03\x04 not really a zip"), 1 << 20, PackageError::BadArchive},
      {"ZIP without package", make_zip({{"notes.txt", "x"}}), 1 << 20, PackageError::NoPackage},
      {"empty ZIP", bytes_of(std::string("PK\x05\x06", 4) + std::string(18, '\0')), 1 << 20, PackageError::NoPackage},
      {"folder named .deb", make_zip({{"dir.deb/", ""}}), 1 << 20, PackageError::NoPackage},
      {"*.deb that is none", make_zip({{"fake.deb", "MZ exe"}}), 1 << 20, PackageError::NoPackage},
      {"package over the cap", bytes_of(kDeb), kDeb.size() - 1, PackageError::TooLarge},
      {"zipped package over the cap", make_zip({{"k.deb", kDeb + std::string(1 << 16, 'x')}}), 1 << 16,
       PackageError::TooLarge},
  };
  for (const auto& c : cases) {
    auto r = extract_package(c.download, c.max);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace keldra
