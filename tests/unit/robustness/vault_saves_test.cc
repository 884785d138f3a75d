// The vault file under a failing file layer: a change of the open vault, a
// creation and the migration of a version-1 file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/robustness/fault_steps.h"
#include "unit/vault/state_support.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::read_file;

std::vector<std::string> names_of(const VaultData& data) {
  std::vector<std::string> out;
  for (const Entry& e : data.entries) out.emplace_back(e.name.view());
  return out;
}

std::vector<std::string> listed_names(VaultState& state) {
  std::vector<std::string> out;
  auto rows = state.list_entries();
  if (!rows) return {"(locked)"};
  for (const EntrySummary& e : *rows) out.emplace_back(e.name.view());
  return out;
}

// An open vault holding one entry; the change adds a second.
struct EntryInsert {
  EntryInsert() {
    EXPECT_TRUE(state.create_vault_file(path, test::kMaster, "normal", false).has_value());
    EXPECT_TRUE(state.insert_entry(path, test::entry_input("first")).has_value());
    before = read_file(path);
  }
  bool change() { return state.insert_entry(path, test::entry_input("second")).has_value(); }
  void expect_before() {
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(listed_names(state), std::vector<std::string>{"first"});
  }
  void expect_after() {
    const std::vector<std::string> both{"first", "second"};
    EXPECT_EQ(names_of(test::read_back(path)), both);
    EXPECT_EQ(listed_names(state), both);
  }
  std::vector<std::string> settled_names() { return {"vault.keldra"}; }
  fs::path root() { return dir.path(); }

  test::TempDir dir;
  ScopedKdfCosts costs{test::kSmallCosts};
  VaultState state;
  fs::path path = dir / "vault.keldra";
  std::string before;
};

// No file yet and nothing open; the change creates the vault.
struct Creation {
  bool change() { return state.create_vault_file(path, test::kMaster, "fort", true).has_value(); }
  void expect_before() {
    EXPECT_TRUE(test::tree_names(dir.path()).empty());
    EXPECT_FALSE(state.is_unlocked());
  }
  void expect_after() {
    EXPECT_TRUE(state.is_unlocked());
    EXPECT_TRUE(test::read_back(path).entries.empty());
    EXPECT_EQ(read_level(path), "fort");
    EXPECT_TRUE(file_has_recovery(path));
  }
  std::vector<std::string> settled_names() { return {"vault.keldra"}; }
  fs::path root() { return dir.path(); }

  test::TempDir dir;
  ScopedKdfCosts costs{test::kSmallCosts};
  VaultState state;
  fs::path path = dir / "vault.keldra";
};

// A version-1 file made by an independent implementation; the change is the
// unlock that moves it to version 2.
struct Migration {
  static constexpr std::string_view kPassword = "Ancien mot de passe ☃";
  Migration() { fs::copy_file(fs::path(KELDRA_VAULT_FIXTURES) / "v1.keldra", path); }
  bool change() { return state.unlock_vault_file(path, kPassword).has_value(); }
  void expect_before() {
    EXPECT_EQ(read_file(path), read_file(fs::path(KELDRA_VAULT_FIXTURES) / "v1.keldra"));
    EXPECT_FALSE(state.is_unlocked());
  }
  void expect_after() {
    EXPECT_EQ(parse_peek(as_bytes(read_file(path))), 2u);
    EXPECT_EQ(test::read_back(path, kPassword).entries.size(), 2u);
    EXPECT_EQ(listed_names(state).size(), 2u);
  }
  std::vector<std::string> settled_names() { return {"vault.keldra"}; }
  fs::path root() { return dir.path(); }

  test::TempDir dir;
  VaultState state;
  fs::path path = dir / "vault.keldra";
};

TEST(VaultSaves, AChangeOfTheOpenVaultSurvivesEveryFailedStep) { test::expect_every_step_survives<EntryInsert>(); }
TEST(VaultSaves, CreationSurvivesEveryFailedStep) { test::expect_every_step_survives<Creation>(); }
TEST(VaultSaves, MigrationSurvivesEveryFailedStep) { test::expect_every_step_survives<Migration>(); }

}  // namespace
}  // namespace keldra
