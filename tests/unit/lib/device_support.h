#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/settings.h"
#include "lib/sync_commands.h"
#include "lib/vault_commands.h"
#include "support/test_support.h"
#include "unit/vault/state_support.h"

namespace keldra::test {

// One device: its own application data folder, vault and settings.
struct Device {
  TempDir home;
  FixedAppDirs dirs{home.path()};
  std::filesystem::path app = home / "com.dalbek.keldra";
  std::filesystem::path vault = app / "vault.keldra";
  std::filesystem::path settings = app / "config.json";
  VaultState state;

  void create(std::string_view password = kMaster, std::string_view level = "normal") {
    ASSERT_TRUE(create_vault(dirs, state, SecretString(password), std::string(level), false).has_value());
  }
  std::string add(std::string_view name) {
    auto id = add_entry(dirs, state, entry_input(name));
    EXPECT_TRUE(id.has_value());
    return id.value_or(std::string());
  }
  Config config() const { return load_settings(settings); }
};

inline FolderPicker picks(std::filesystem::path folder) {
  return [folder] { return std::optional<std::filesystem::path>(folder); };
}

inline std::optional<std::filesystem::path> cancelled() { return std::nullopt; }

template <class T>
std::optional<std::string> code_of(const CommandResult<T>& r) {
  return r ? std::nullopt : std::optional<std::string>(r.error());
}

class NoDataHome : public AppDirs {
 public:
  std::optional<std::filesystem::path> data_home() const override { return std::nullopt; }
};

}  // namespace keldra::test
