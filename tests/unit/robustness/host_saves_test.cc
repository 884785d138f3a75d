// The native messaging registration under a failing file layer: the
// manifest and the browsers' copies move together.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "lib/native_host.h"
#include "unit/robustness/fault_steps.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
const std::vector<std::string> kRegistered = {
    "config/google-chrome/NativeMessagingHosts/com.keldra.bridge.json",
    "config/microsoft-edge/NativeMessagingHosts/com.keldra.bridge.json",
    "data/com.keldra.bridge.json",
};

// A registration for an older executable is in place; the change registers
// the new one.
struct HostRegistration {
  HostRegistration() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config = old;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    EXPECT_TRUE(install_native_host("/old/keldra", dir / "data", kId));
  }
  ~HostRegistration() {
    if (old_config) {
      ::setenv("XDG_CONFIG_HOME", old_config->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  bool change() { return install_native_host("/new/keldra", dir / "data", kId).has_value(); }
  // A failed registration is never partial: a manifest that could not be
  // written leaves the old registration whole, a copy that could not be
  // written takes every file away again.
  void expect_before() {
    const std::string old = native_host_manifest("/old/keldra", kId);
    const bool kept = fs::exists(dir / kRegistered.back());
    for (const std::string& name : kRegistered) {
      if (kept) {
        EXPECT_EQ(test::read_file(dir / name), old) << name;
      } else {
        EXPECT_FALSE(fs::exists(dir / name)) << name;
      }
    }
  }
  void expect_after() {
    const std::string want = native_host_manifest("/new/keldra", kId);
    for (const std::string& name : kRegistered) EXPECT_EQ(test::read_file(dir / name), want) << name;
  }
  std::vector<std::string> settled_names() { return kRegistered; }
  fs::path root() { return dir.path(); }

  test::TempDir dir;
  std::optional<std::string> old_config;
};

TEST(HostSaves, RegistrationSurvivesEveryFailedStep) { test::expect_every_step_survives<HostRegistration>(); }
TEST(HostSaves, NothingAtATempNameBlocksASave) {
  std::vector<test::PlantedName> names;
  for (const std::string& name : kRegistered) names.push_back({name + ".tmp"});
  test::expect_plants_never_block<HostRegistration>(names);
}

}  // namespace
}  // namespace keldra
