#include "lib/backup_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/settings.h"
#include "support/test_support.h"
#include "unit/lib/dialog_support.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::code_of;
using test::kCancelled;
using test::kNotAPath;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr KdfCostTable kSmall{.normal = {64, 1, 1}, .fort = {64, 1, 1}, .parano = {64, 1, 1}, .recovery = {64, 1, 1}};

SecretString secret(std::string_view s) { return SecretString(s); }

EntryInput named(std::string_view name) {
  EntryInput in;
  in.name = secret(name);
  in.password = secret("pw of " + std::string(name));
  in.kind = "login";
  return in;
}

class NoDataHome : public AppDirs {
 public:
  std::optional<fs::path> data_home() const override { return std::nullopt; }
};

class WholeVault : public ::testing::Test {
 protected:
  void create() { ASSERT_TRUE(create_vault(dirs, state, secret("pw"), "normal", false).has_value()); }
  void add(std::string_view name) { ASSERT_TRUE(add_entry(dirs, state, named(name)).has_value()); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    const auto list = state.list_entries().value();
    for (const auto& e : list) out.emplace_back(e.name.view());
    return out;
  }

  TempDir dir;
  FixedAppDirs dirs{dir.path()};
  fs::path app = dir / "com.dalbek.keldra";
  fs::path vault = app / "vault.keldra";
  ScopedKdfCosts costs{kSmall};
  VaultState state;
  test::ScriptedDialogs dialogs;
};

TEST_F(WholeVault, ExportThenRestoreBringsBackThatVersion) {
  create();
  add("kept");
  const fs::path backup = dir / "keldra-backup.keldra";
  EXPECT_EQ(export_vault(dirs, dialogs.next(backup)), true);
  EXPECT_EQ(read_file(backup), read_file(vault));

  add("later");
  const std::string before_restore = read_file(vault);
  EXPECT_EQ(restore_vault(dirs, state, dialogs.next(backup)), true);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  for (const auto& shown : dialogs.shown) {
    EXPECT_EQ(shown.filter.name, "Keldra");
    EXPECT_EQ(shown.filter.extensions, std::vector<std::string>{"keldra"});
  }
  EXPECT_EQ(dialogs.shown[0].kind, "save");
  EXPECT_EQ(dialogs.shown[0].suggested, "keldra-backup.keldra");
  EXPECT_EQ(dialogs.shown[1].kind, "open");
  EXPECT_EQ(dialogs.shown[1].suggested, "");
  EXPECT_FALSE(is_unlocked(state));  // the restored file opens with its own password
  EXPECT_EQ(read_file(vault), read_file(backup));
  EXPECT_EQ(read_file(app / "vault.keldra.bak"), before_restore);
  ASSERT_TRUE(unlock_vault(dirs, state, secret("pw")).has_value());
  EXPECT_EQ(names(), std::vector<std::string>{"kept"});

  // An export over an older backup replaces it.
  EXPECT_EQ(export_vault(dirs, dialogs.next(backup)), true);
  EXPECT_EQ(read_file(backup), read_file(vault));
}

TEST_F(WholeVault, ExportRefusals) {
  EXPECT_EQ(code_of(export_vault(dirs, dialogs.none())), "e.notFound");
  EXPECT_EQ(code_of(export_vault(NoDataHome(), dialogs.none())), "e.internal");
  create();
  const std::string file = read_file(vault);
  EXPECT_EQ(export_vault(dirs, dialogs.next(kCancelled)), false);
  EXPECT_EQ(code_of(export_vault(dirs, dialogs.next(kNotAPath))), "e.internal");
  EXPECT_EQ(code_of(export_vault(dirs, dialogs.next(dir / "no-such-folder" / "b.keldra"))), "e.copyFailed");
  EXPECT_EQ(code_of(export_vault(dirs, dialogs.next(vault))), "e.copyFailed");  // onto itself
  EXPECT_EQ(read_file(vault), file);
  const std::vector<fs::path> top(fs::directory_iterator(dir.path()), fs::directory_iterator{});
  EXPECT_EQ(top, std::vector<fs::path>{app});  // nothing else written

  // A file longer than a restore reads (older versions could save one) would
  // make a backup that never restores.
  write_file(vault, std::string(kVaultReadLimit + 1, ' '));
  EXPECT_EQ(code_of(export_vault(dirs, dialogs.next(dir / "b.keldra"))), "e.copyFailed");
  EXPECT_FALSE(fs::exists(dir / "b.keldra"));
}

TEST_F(WholeVault, RestoreRefusesWhatIsNoVaultFile) {
  create();
  add("current");
  const std::string file = read_file(vault);
  write_file(dir / "notes.keldra", "just some text");
  write_file(dir / "cut.keldra", file.substr(0, file.size() / 2));
  write_file(dir / "huge.keldra", std::string(kVaultReadLimit + 1, ' '));

  const struct {
    const char* what;
    test::DialogAnswer answer;
    std::string code;
  } cases[] = {
      {"text file", dir / "notes.keldra", "e.badBackup"},
      {"cut-off vault file", dir / "cut.keldra", "e.badBackup"},
      {"over 16 MiB", dir / "huge.keldra", "e.badBackup"},
      {"missing", dir / "missing.keldra", "e.badBackup"},
      {"a folder", dir.path(), "e.badBackup"},
      {"not a local path", kNotAPath, "e.internal"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(restore_vault(dirs, state, dialogs.next(c.answer))), c.code) << c.what;
  EXPECT_EQ(restore_vault(dirs, state, dialogs.next(kCancelled)), false);
  EXPECT_EQ(read_file(vault), file);
  EXPECT_TRUE(is_unlocked(state));
  EXPECT_FALSE(fs::exists(app / "vault.keldra.bak"));
}

TEST_F(WholeVault, RestoreWithoutVaultAndOfAnOldVersion) {
  // The version-1 file goes in unchanged; unlocking migrates it later.
  const fs::path v1 = fs::path(KELDRA_VAULT_FIXTURES) / "v1.keldra";
  EXPECT_EQ(restore_vault(dirs, state, dialogs.next(v1)), true);
  EXPECT_EQ(read_file(vault), read_file(v1));
  EXPECT_FALSE(fs::exists(app / "vault.keldra.bak"));

  // A moved vault whose folder is gone: the folder is made again.
  const fs::path moved = dir / "gone" / "Keldra" / "vault.keldra";
  ASSERT_TRUE(settings_set_vault_path(app / "config.json", moved).has_value());
  EXPECT_EQ(restore_vault(dirs, state, dialogs.next(v1)), true);
  EXPECT_EQ(read_file(moved), read_file(v1));
}

TEST_F(WholeVault, MoveToAChosenFolder) {
  const fs::path chosen = dir / "Sync";
  fs::create_directory(chosen);
  const fs::path moved = chosen / "Keldra" / "vault.keldra";

  // Before any vault exists only the settings change.
  EXPECT_EQ(vault_location(dirs), vault.string());
  EXPECT_EQ(change_vault_location(dirs, state, dialogs.next(chosen)), moved.string());
  EXPECT_EQ(vault_location(dirs), moved.string());
  EXPECT_FALSE(fs::exists(moved));
  ASSERT_TRUE(settings_set_vault_path(app / "config.json", vault).has_value());

  create();
  add("one");
  const std::string file = read_file(vault);
  EXPECT_EQ(change_vault_location(dirs, state, dialogs.next(kCancelled)), vault.string());
  EXPECT_EQ(change_vault_location(dirs, state, dialogs.next(chosen)), moved.string());
  EXPECT_EQ(vault_location(dirs), moved.string());
  EXPECT_EQ(read_file(moved), file);
  EXPECT_FALSE(fs::exists(vault));

  // Still unlocked, and the next save goes to the new place.
  add("two");
  EXPECT_NE(read_file(moved), file);
  EXPECT_FALSE(fs::exists(vault));

  // The same folder again, however written: nothing to do.
  EXPECT_EQ(change_vault_location(dirs, state, dialogs.next(chosen.string() + "//")), moved.string());
  EXPECT_EQ(code_of(change_vault_location(dirs, state, dialogs.next(kNotAPath))), "e.internal");
}

TEST_F(WholeVault, MoveRefusals) {
  create();
  const std::string file = read_file(vault);
  const fs::path taken = dir / "Taken";
  fs::create_directories(taken / "Keldra");
  write_file(taken / "Keldra" / "vault.keldra", "someone else's");
  EXPECT_EQ(code_of(change_vault_location(dirs, state, dialogs.next(taken))), "e.vaultAtLocation");
  EXPECT_EQ(read_file(taken / "Keldra" / "vault.keldra"), "someone else's");
  EXPECT_EQ(code_of(change_vault_location(NoDataHome(), state, dialogs.none())), "e.internal");

  // The copy does not reach the disk: nothing moves, nothing is left.
  const fs::path chosen = dir / "Chosen";
  {
    test::FaultyFileOps faulty;
    faulty.fail(test::FaultyFileOps::Op::Fsync, 0);
    ScopedFileOps scope(faulty);
    EXPECT_EQ(code_of(change_vault_location(dirs, state, dialogs.next(chosen))), "e.copyFailed");
  }
  EXPECT_TRUE(fs::is_empty(chosen / "Keldra"));
  EXPECT_EQ(vault_location(dirs), vault.string());

  // The settings cannot be written: the vault stays where the settings say,
  // the copy goes again, and the same folder is taken once they can be.
  fs::create_directory(app / "config.json");
  EXPECT_EQ(code_of(change_vault_location(dirs, state, dialogs.next(chosen))), "e.internal");
  EXPECT_EQ(read_file(vault), file);
  EXPECT_TRUE(fs::is_empty(chosen / "Keldra"));
  fs::remove(app / "config.json");
  const fs::path moved = chosen / "Keldra" / "vault.keldra";
  EXPECT_EQ(change_vault_location(dirs, state, dialogs.next(chosen)), moved.string());
  EXPECT_EQ(read_file(moved), file);
  EXPECT_FALSE(fs::exists(vault));
  EXPECT_TRUE(is_unlocked(state));
}

// A drive that fills up during a copy: what stood at the copy's place (an
// earlier backup, the last safety copy) stays whole, and no part-written
// file is left beside it.
TEST_F(WholeVault, ACopyCutShortKeepsWhatStoodThere) {
  create();
  add("one");
  const std::string file = read_file(vault);
  const fs::path backup = dir / "keldra-backup.keldra";
  const fs::path restorable = dir / "restorable.keldra";
  EXPECT_EQ(export_vault(dirs, dialogs.next(restorable)), true);
  write_file(backup, "an earlier backup");
  write_file(app / "vault.keldra.bak", "an older safety copy");
  auto on_a_full_disk = [](auto call) {
    test::FaultyFileOps full;
    full.fail(test::FaultyFileOps::Op::Write, 0, ENOSPC);
    ScopedFileOps scope(full);
    return call();
  };
  EXPECT_EQ(code_of(on_a_full_disk([&] { return export_vault(dirs, dialogs.next(backup)); })), "e.copyFailed");
  EXPECT_EQ(code_of(on_a_full_disk([&] { return restore_vault(dirs, state, dialogs.next(restorable)); })),
            "e.internal");
  EXPECT_EQ(read_file(backup), "an earlier backup");
  EXPECT_EQ(read_file(app / "vault.keldra.bak"), "an older safety copy");
  EXPECT_EQ(read_file(vault), file);
  EXPECT_TRUE(is_unlocked(state));
  auto names = [](const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(dir.path()),
            (std::vector<std::string>{"com.dalbek.keldra", "keldra-backup.keldra", "restorable.keldra"}));
  EXPECT_EQ(names(app), (std::vector<std::string>{"vault.keldra", "vault.keldra.bak"}));
}

// Entries added while the vault moves. That no save lands in the old file
// between its copy and its deletion is shown deterministically by the vault
// state's own test; here the commands race for real, and every add that
// succeeded must be in the vault the settings name once the adds settle.
TEST_F(WholeVault, MoveWithRacingSaves) {
  create();
  const fs::path chosen = dir / "Chosen";
  const fs::path moved = chosen / "Keldra" / "vault.keldra";
  std::atomic<bool> move_done{false}, stop{false}, failed{false};
  std::atomic<int> adds{0}, adds_after_move{0};
  std::vector<std::string> added;
  std::thread adder([&] {
    for (int i = 0; !stop; ++i) {
      const bool after = move_done;
      auto id = add_entry(dirs, state, named("e" + std::to_string(i)));
      if (!id) {
        failed = true;
        ADD_FAILURE() << id.error();
        return;
      }
      added.push_back(*id);
      ++adds;
      if (after) ++adds_after_move;
    }
  });
  // The move starts while additions are under way.
  while (adds < 2 && !failed) std::this_thread::yield();
  ASSERT_EQ(change_vault_location(dirs, state, dialogs.next(chosen)), moved.string());
  move_done = true;
  while (adds_after_move < 2 && !failed) std::this_thread::yield();
  stop = true;
  adder.join();

  lock_vault(state);
  ASSERT_TRUE(unlock_vault(dirs, state, secret("pw")).has_value());
  std::vector<std::string> stored;
  const auto list = state.list_entries().value();
  for (const auto& e : list) stored.push_back(e.id);
  EXPECT_EQ(stored, added);
}

}  // namespace
}  // namespace keldra
