/*
 * Tests renewing the native-host registration. When the program path differs byte for byte from
 * the one recorded, the manifest in the data folder and every browser copy are rewritten for the
 * same extension. Manifests it does not recognise are left exactly as they were. The fixture
 * points XDG_CONFIG_HOME at a folder in its temp dir and restores or unsets it afterwards.
 */
#include "app/host_renewal.h"

#include <gtest/gtest.h>

#include <optional>

#include "lib/native_host.h"
#include "support/test_support.h"

namespace keldra {
namespace {

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";

class HostRenewalTest : public ::testing::Test {
 protected:
  HostRenewalTest() {
    // The old value is copied, since setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_ = old;
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  ~HostRenewalTest() override {
    // The destructor body runs before dir_ is destroyed, so the variable is restored before the
    // folder is removed.
    if (old_config_) ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  std::filesystem::path data() const { return dir_ / "data"; }
  std::string manifest() const { return test::read_file(manifest_path(data())); }

  test::TempDir dir_;
  std::optional<std::string> old_config_;
};

TEST_F(HostRenewalTest, RegistersTheMovedProgramForTheSameExtension) {
  ASSERT_TRUE(install_native_host("/old/keldra", data(), kId).has_value());
  renew_host_registration("/new/keldra", data());
  EXPECT_EQ(manifest(), native_host_manifest("/new/keldra", kId));
  // Each browser copy must hold the same text as the data-folder manifest.
  for (const auto& copy : browser_manifest_paths()) EXPECT_EQ(test::read_file(copy), manifest());
}

TEST_F(HostRenewalTest, PathsCompareByteForByte) {
  ASSERT_TRUE(install_native_host("/opt/Keldra", data(), kId).has_value());
  renew_host_registration("/opt/keldra", data());  // only the case differs: moved
  EXPECT_EQ(manifest(), native_host_manifest("/opt/keldra", kId));
}

TEST_F(HostRenewalTest, LeavesUnexpectedManifestsAlone) {
  // Each case differs from the installed manifest in one way. These are: no trailing slash,
  // uppercase id, empty or non-string origins, non-string or missing path, a path that is already
  // the new one, and text that is not JSON.
  const std::string cases[] = {
      R"({"allowed_origins":["chrome-extension://abcdefghijklmnopabcdefghijklmnop"],"path":"/old/keldra"})",
      R"({"allowed_origins":["chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/"],"path":"/old/keldra"})",
      R"({"allowed_origins":[],"path":"/old/keldra"})",
      R"({"allowed_origins":[7],"path":"/old/keldra"})",
      R"({"allowed_origins":["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"],"path":7})",
      R"({"allowed_origins":["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"]})",
      R"({"allowed_origins":["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"],"path":"/new/keldra"})",
      R"(not json)",
  };
  for (const std::string& text : cases) {
    // Reinstalling each round restores the browser copies before the data manifest is overwritten.
    ASSERT_TRUE(install_native_host("/old/keldra", data(), kId).has_value());
    test::write_file(manifest_path(data()), text);
    renew_host_registration("/new/keldra", data());
    EXPECT_EQ(manifest(), text);
  }
}

TEST_F(HostRenewalTest, NothingWithoutARegistration) {
  ASSERT_TRUE(install_native_host("/old/keldra", data(), kId).has_value());
  // With every browser copy gone, renewal finds no registration and leaves the data manifest
  // alone.
  for (const auto& copy : browser_manifest_paths()) std::filesystem::remove(copy);
  renew_host_registration("/new/keldra", data());
  EXPECT_EQ(manifest(), native_host_manifest("/old/keldra", kId));
}

}  // namespace
}  // namespace keldra
