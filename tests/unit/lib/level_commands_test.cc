// The level, master-password and recovery commands: their codes, and the
// sync seed following every change while sync is on.

#include "lib/level_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "unit/lib/device_support.h"
#include "vault/sync_blob.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::code_of;
using test::Device;
using test::kMaster;
using test::read_file;
using test::TempDir;

SecretString secret(std::string_view s) { return SecretString(s); }

// A separate VaultState opens the file, so the device's own state is untouched. The result is
// nullopt on success and the error otherwise, which lets a test compare it directly with
// VaultError values.
std::optional<VaultError> opens_with_password(const fs::path& file, std::string_view password) {
  VaultState probe;
  auto r = probe.unlock_vault_file(file, password);
  return r ? std::nullopt : std::optional<VaultError>(r.error());
}

std::optional<VaultError> opens_with_recovery(const fs::path& file, std::string_view key) {
  VaultState probe;
  auto r = probe.unlock_with_recovery(file, key);
  return r ? std::nullopt : std::optional<VaultError>(r.error());
}

class LevelCommands : public ::testing::Test {
 protected:
  // costs is declared before a, so the cheap costs are in place when the Device is built.
  ScopedKdfCosts costs{test::kSmallCosts};
  Device a;
};

TEST_F(LevelCommands, LevelAndRecoveryQueries) {
  // With no vault file, or no data home at all, the level falls back to "normal".
  EXPECT_EQ(vault_level(a.dirs, a.state), "normal");  // no file
  EXPECT_EQ(vault_level(test::NoDataHome{}, a.state), "normal");
  // With no vault file, the answer is false rather than an error.
  EXPECT_EQ(vault_has_recovery(a.dirs).value(), false);
  a.create(kMaster, "fort");
  EXPECT_EQ(vault_level(a.dirs, a.state), "fort");
  ASSERT_TRUE(setup_recovery(a.dirs, a.state).has_value());
  // has_recovery reads the unlocked state, so it turns false once the vault is locked.
  // vault_has_recovery reads the file, so it stays true.
  EXPECT_TRUE(has_recovery(a.state));

  lock_vault(a.state);
  EXPECT_FALSE(has_recovery(a.state));
  EXPECT_EQ(vault_has_recovery(a.dirs).value(), true);
  EXPECT_EQ(vault_level(a.dirs, a.state), "fort");  // read from the file
  // A level value the code does not know falls back to "normal".
  test::write_file(a.vault, R"({"version":2,"level":7})");
  EXPECT_EQ(vault_level(a.dirs, a.state), "normal");
}

TEST_F(LevelCommands, Codes) {
  a.create();
  EXPECT_EQ(code_of(change_level(a.dirs, a.state, secret("wrong"), "fort")), "e.wrongPassword");
  EXPECT_EQ(code_of(change_master_password(a.dirs, a.state, secret("wrong"), secret("x"))), "e.wrongPassword");
  // The refused changes left the file opening with the first password.
  EXPECT_EQ(opens_with_password(a.vault, kMaster), std::nullopt);

  test::NoDataHome none;
  // Each command is wrapped to run against whichever AppDirs is passed in, so the same table
  // serves both the missing home and the locked vault.
  const std::vector<std::pair<std::string, std::function<std::optional<std::string>(const AppDirs&)>>> changes = {
      {"change_level", [&](const AppDirs& d) { return code_of(change_level(d, a.state, secret(kMaster), "fort")); }},
      {"change_master_password",
       [&](const AppDirs& d) { return code_of(change_master_password(d, a.state, secret(kMaster), secret("x"))); }},
      {"reset_master_password",
       [&](const AppDirs& d) { return code_of(reset_master_password(d, a.state, secret("x"))); }},
      {"setup_recovery", [&](const AppDirs& d) { return code_of(setup_recovery(d, a.state)); }},
      {"remove_recovery", [&](const AppDirs& d) { return code_of(remove_recovery(d, a.state)); }},
      {"vault_has_recovery", [&](const AppDirs& d) { return code_of(vault_has_recovery(d)); }},
  };
  const std::string file = read_file(a.vault);
  // Without a data home, every command answers e.internal even while the vault is unlocked.
  for (const auto& [name, run] : changes) EXPECT_EQ(run(none), "e.internal") << name;
  lock_vault(a.state);
  for (const auto& [name, run] : changes) {
    // vault_has_recovery reads only the file, so a locked vault does not refuse it.
    if (name != "vault_has_recovery") {
      EXPECT_EQ(run(a.dirs), "e.locked") << name;
    }
  }
  // None of the refused commands wrote to the vault file.
  EXPECT_EQ(read_file(a.vault), file);
}

// The seed is what later devices join with: once a password or recovery key
// is replaced, the old one must stop opening it.
TEST_F(LevelCommands, SeedFollowsEveryChangeWhileSyncIsOn) {
  TempDir shared;
  const fs::path seed = shared / "Sync" / std::string(kSyncSeedName);
  a.create();
  // Enabling sync writes the seed to the shared folder; the checks below read that seed.
  ASSERT_TRUE(a.enable(shared / "Sync").has_value());

  ASSERT_TRUE(change_master_password(a.dirs, a.state, secret(kMaster), secret("second")).has_value());
  EXPECT_EQ(opens_with_password(seed, "second"), std::nullopt);
  // The replaced password stops opening the seed as soon as the change succeeds.
  EXPECT_EQ(opens_with_password(seed, kMaster), VaultError::WrongPassword);
  // A reset needs no current password, and it also rewrites the seed.
  ASSERT_TRUE(reset_master_password(a.dirs, a.state, secret("third")).has_value());
  EXPECT_EQ(opens_with_password(seed, "third"), std::nullopt);

  const std::string first(setup_recovery(a.dirs, a.state).value().view());
  EXPECT_EQ(opens_with_recovery(seed, first), std::nullopt);
  const std::string second(setup_recovery(a.dirs, a.state).value().view());
  // A second setup replaces the first recovery key in the seed.
  EXPECT_EQ(opens_with_recovery(seed, first), VaultError::WrongPassword);
  EXPECT_EQ(opens_with_recovery(seed, second), std::nullopt);
  ASSERT_TRUE(remove_recovery(a.dirs, a.state).has_value());
  EXPECT_FALSE(file_has_recovery(seed));

  // A level change rewrites the seed at the new level and keeps its password.
  ASSERT_TRUE(change_level(a.dirs, a.state, secret("third"), "parano").has_value());
  EXPECT_EQ(read_level(seed), "parano");
  EXPECT_EQ(opens_with_password(seed, "third"), std::nullopt);

  // A seed that cannot be written does not undo a change that succeeded.
  fs::remove_all(shared / "Sync");
  // A plain file now stands where the sync folder was, so the seed cannot be written.
  test::write_file(shared / "Sync", "not a folder");
  EXPECT_TRUE(change_master_password(a.dirs, a.state, secret("third"), secret("fourth")).has_value());
  EXPECT_EQ(opens_with_password(a.vault, "fourth"), std::nullopt);

  // Sync off: the seed is left alone.
  ASSERT_TRUE(sync_disable(a.dirs).has_value());
  fs::remove(shared / "Sync");
  // With sync off, the change recreates nothing at the sync path.
  ASSERT_TRUE(change_master_password(a.dirs, a.state, secret("fourth"), secret("fifth")).has_value());
  EXPECT_FALSE(fs::exists(shared / "Sync"));
}

}  // namespace
}  // namespace keldra
