// The vault file under a failing file layer: a change of the open vault's
// content and of its key wraps, a creation, the migration of a version-1
// file and a restore.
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

// What the open vault writes at its next save, made visible by a save that
// changes nothing (the groups in their own order).
void resave(VaultState& state, const fs::path& path) {
  auto groups = state.list_groups();
  ASSERT_TRUE(groups.has_value());
  ASSERT_TRUE(state.apply_group_order(path, *groups).has_value());
}

// The changes that rewrap the data key. Each keeps the old wrap, level and
// cost in memory when its save fails; otherwise the next save would write a
// wrap the user does not know about.
enum class Rewrap { Level, Password, AddRecovery, ClearRecovery };

template <Rewrap kChange>
struct KeyChange {
  static constexpr std::string_view kNew = "new password";
  KeyChange() {
    EXPECT_TRUE(state.create_vault_file(path, test::kMaster, "normal", kChange == Rewrap::ClearRecovery));
    before = read_file(path);
  }
  bool change() {
    switch (kChange) {
      case Rewrap::Level: return state.change_kdf_level(path, test::kMaster, "parano").has_value();
      case Rewrap::Password: return state.change_password_wrap(path, test::kMaster, kNew).has_value();
      case Rewrap::AddRecovery: return state.create_recovery_wrap(path).has_value();
      case Rewrap::ClearRecovery: return state.clear_recovery_wrap(path).has_value();
    }
    return false;
  }
  void expect_before() {
    EXPECT_EQ(read_file(path), before);
    expect_saved_as(false);
  }
  void expect_after() { expect_saved_as(true); }
  // The level, the recovery wrap and the password that opens the file, as
  // the next save writes them.
  void expect_saved_as(bool changed) {
    resave(state, path);
    EXPECT_EQ(read_level(path), changed && kChange == Rewrap::Level ? "parano" : "normal");
    const bool recovery = kChange == Rewrap::AddRecovery ? changed : kChange == Rewrap::ClearRecovery && !changed;
    EXPECT_EQ(file_has_recovery(path), recovery);
    EXPECT_EQ(state.has_recovery(), recovery);
    (void)test::read_back(path, changed && kChange == Rewrap::Password ? kNew : test::kMaster);
  }
  std::vector<std::string> settled_names() { return {"vault.keldra"}; }
  fs::path root() { return dir.path(); }

  test::TempDir dir;
  ScopedKdfCosts costs{test::kSmallCosts};
  VaultState state;
  fs::path path = dir / "vault.keldra";
  std::string before;
};

// An open vault and a backup of another one; the change restores the
// backup over the vault, keeping the old file as the safety copy.
struct Restore {
  Restore() {
    EXPECT_TRUE(state.create_vault_file(path, test::kMaster, "normal", false).has_value());
    before = read_file(path);
    VaultState other;
    EXPECT_TRUE(other.create_vault_file(dir / "backup" / "b.keldra", "backup pw", "fort", false).has_value());
    backup = read_file(dir / "backup" / "b.keldra");
  }
  bool change() { return state.restore_vault_file(path, as_bytes(backup)).has_value(); }
  void expect_before() {
    EXPECT_EQ(read_file(path), before);
    EXPECT_TRUE(state.is_unlocked());
  }
  void expect_after() {
    EXPECT_EQ(read_file(path), backup);
    EXPECT_EQ(read_file(dir / "vault.keldra.bak"), before);
    EXPECT_FALSE(state.is_unlocked());
  }
  std::vector<std::string> settled_names() { return {"backup/b.keldra", "vault.keldra", "vault.keldra.bak"}; }
  fs::path root() { return dir.path(); }

  test::TempDir dir;
  ScopedKdfCosts costs{test::kSmallCosts};
  VaultState state;
  fs::path path = dir / "vault.keldra";
  std::string before;
  std::string backup;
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
TEST(VaultSaves, KeyChangesSurviveEveryFailedStep) {
  test::expect_every_step_survives<KeyChange<Rewrap::Level>>();
  test::expect_every_step_survives<KeyChange<Rewrap::Password>>();
  test::expect_every_step_survives<KeyChange<Rewrap::AddRecovery>>();
  test::expect_every_step_survives<KeyChange<Rewrap::ClearRecovery>>();
}
TEST(VaultSaves, RestoreSurvivesEveryFailedStep) { test::expect_every_step_survives<Restore>(); }
TEST(VaultSaves, CreationSurvivesEveryFailedStep) { test::expect_every_step_survives<Creation>(); }
TEST(VaultSaves, MigrationSurvivesEveryFailedStep) { test::expect_every_step_survives<Migration>(); }

TEST(VaultSaves, NothingAtATempNameBlocksASave) {
  test::expect_plants_never_block<EntryInsert>({{"vault.keldra.tmp"}});
  // The safety copy is no temp file: a link there is the user's to make.
  using test::Plant;
  test::expect_plants_never_block<Restore>({{"vault.keldra.resttmp"}, {"vault.keldra.bak", {Plant::Fifo, Plant::Directory}}});
}

}  // namespace
}  // namespace keldra
