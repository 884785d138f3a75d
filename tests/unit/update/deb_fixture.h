#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "update/process.h"

namespace keldra::test {

// A real, empty Debian package named `name` at `version`, built by dpkg-deb.
inline std::string make_deb(const std::string& name, const std::string& version) {
  TempDir dir;
  std::filesystem::create_directories(dir / "root" / "DEBIAN");
  // dpkg-deb wants the control folder 0755 whatever the umask.
  std::filesystem::permissions(dir / "root" / "DEBIAN", std::filesystem::perms(0755));
  write_file(dir / "root" / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                                      "\nArchitecture: all\nMaintainer: Keldra tests <tests@keldra."
                                                      "invalid>\nDescription: a test package\n");
  auto built = run_system_program(
      {"/usr/bin/dpkg-deb", "--root-owner-group", "--build", (dir / "root").string(), (dir / "p.deb").string()},
      1 << 16);
  EXPECT_TRUE(built) << "dpkg-deb --build failed";
  return read_file(dir / "p.deb");
}

}  // namespace keldra::test
