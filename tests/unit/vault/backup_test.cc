// Whole-file work on the vault: restoring a backup and moving the file,
// each under the vault lock.

#include "vault/backup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "unit/vault/state_support.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileOps;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(VaultFileName, FallsBackForNamesThatAreNotText) {
  EXPECT_EQ(vault_file_name("/d/my.keldra"), "my.keldra");
  EXPECT_EQ(vault_file_name("/d/\xFF.keldra"), "vault.keldra");
  EXPECT_EQ(vault_file_name("/d/"), "vault.keldra");
}

class WholeFile : public test::OpenVault {
 protected:
  fs::path bak = dir / "vault.keldra.bak";
  fs::path tmp = dir / "vault.keldra.resttmp";
};

TEST_F(WholeFile, RestoreKeepsSafetyCopyAndLocks) {
  add("before");
  const std::string old = read_file(path);
  const std::string backup = read_file(path) + "\n";  // any bytes: the command checks them
  ASSERT_TRUE(state.restore_vault_file(path, as_bytes(backup)).has_value());
  EXPECT_EQ(read_file(path), backup);
  EXPECT_EQ(read_file(bak), old);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_FALSE(state.is_unlocked());

  // With no vault file there is nothing to keep.
  fs::remove(path);
  fs::remove(bak);
  ASSERT_TRUE(state.restore_vault_file(path, as_bytes(backup)).has_value());
  EXPECT_EQ(read_file(path), backup);
  EXPECT_FALSE(fs::exists(bak));
}

TEST_F(WholeFile, FailedRestoreChangesNothing) {
  const std::string file = read_file(path);
  const std::string backup = "other bytes";
  auto unchanged = [&](const char* what) {
    EXPECT_EQ(read_file(path), file) << what;
    EXPECT_TRUE(state.is_unlocked()) << what;
  };

  // Folders where the safety copy and the temporary file would go.
  for (const fs::path& blocked : {bak, tmp}) {
    fs::create_directory(blocked);
    EXPECT_EQ(state.restore_vault_file(path, as_bytes(backup)), std::unexpected(VaultError::Internal)) << blocked;
    unchanged(blocked.c_str());
    fs::remove_all(blocked);
  }

  {
    FaultyFileOps faulty;
    faulty.fail(FaultyFileOps::Op::Rename, 0);
    ScopedFileOps scope(faulty);
    EXPECT_EQ(state.restore_vault_file(path, as_bytes(backup)), std::unexpected(VaultError::Internal));
  }
  unchanged("rename");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(WholeFile, MoveHoldsTheLockFromCopyToDelete) {
  add("kept");
  const std::string old = read_file(path);
  const fs::path target = dir / "elsewhere.keldra";
  std::future<bool> probe;
  auto moved = state.move_vault_file(path, target, [&] {
    // The copy is whole before the settings name it, the original still there.
    EXPECT_EQ(read_file(target), old);
    EXPECT_TRUE(fs::exists(path));
    // Another operation on the vault only runs once the move is over, so
    // no save can land in the old file after its copy.
    probe = std::async(std::launch::async, [&] { return state.list_entries().has_value(); });
    EXPECT_EQ(probe.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    return true;
  });
  ASSERT_TRUE(moved.has_value());
  ASSERT_TRUE(probe.valid());
  EXPECT_TRUE(probe.get());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(state.is_unlocked());

  // Saves go to the new place from now on.
  ASSERT_TRUE(state.insert_entry(target, test::entry_input("after")).has_value());
  EXPECT_EQ(test::read_back(target).entries.size(), 2u);

  // A command that looked up the path just before the move still names the
  // old place: its save follows the vault instead of bringing back a file
  // nobody reads.
  ASSERT_TRUE(state.insert_entry(path, test::entry_input("late")).has_value());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(test::read_back(target).entries.size(), 3u);

  // Moving back makes the first place current again.
  ASSERT_TRUE(state.move_vault_file(target, path, [] { return true; }).has_value());
  ASSERT_TRUE(state.insert_entry(target, test::entry_input("later")).has_value());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(test::read_back(path).entries.size(), 4u);
}

// A version a sync client delivers to the old place while the vault is
// being moved, after the copy was made, is kept there beside the old name,
// locked or open; only the file that was copied goes.
TEST_F(WholeFile, AFileDeliveredDuringTheMoveIsKept) {
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "locked");
    const fs::path target = dir / (open ? "open.keldra" : "locked.keldra");
    if (!open) state.lock_vault();
    const std::string copied = read_file(path);
    const std::string delivered = copied + " (another device's version)";
    auto moved = state.move_vault_file(path, target, [&] {
      write_file(dir / "incoming", delivered);
      fs::rename(dir / "incoming", path);
      return true;
    });
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(read_file(target), copied);
    EXPECT_FALSE(fs::exists(path));
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("vault.keldra.replaced-")) kept.push_back(e.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), delivered);
    fs::remove(kept[0]);
    // Back where the next case starts.
    if (!open) {
      ASSERT_TRUE(state.unlock_vault_file(target, test::kMaster).has_value());
    }
    ASSERT_TRUE(state.move_vault_file(target, path, [] { return true; }).has_value());
  }
}

TEST_F(WholeFile, MoveFailures) {
  const std::string file = read_file(path);
  const fs::path target = dir / "elsewhere.keldra";

  // The settings refuse: the copy goes again, the original stays.
  EXPECT_EQ(state.move_vault_file(path, target, [] { return false; }), std::unexpected(MoveError::NotRecorded));
  EXPECT_EQ(read_file(path), file);
  EXPECT_FALSE(fs::exists(target));
  // Only the copy it made: a file put in its place meanwhile stays.
  EXPECT_EQ(state.move_vault_file(path, target,
                                  [&] {
                                    fs::rename(target, dir / "copy-kept-aside");
                                    write_file(target, "someone else's");
                                    return false;
                                  }),
            std::unexpected(MoveError::NotRecorded));
  EXPECT_EQ(read_file(target), "someone else's");
  fs::remove(target);

  // A copy that is not on disk is never recorded.
  bool recorded = false;
  {
    FaultyFileOps faulty;
    faulty.fail(FaultyFileOps::Op::Fsync, 0);
    ScopedFileOps scope(faulty);
    EXPECT_EQ(state.move_vault_file(path, target, [&] { return recorded = true; }),
              std::unexpected(MoveError::CopyFailed));
  }
  EXPECT_FALSE(recorded);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read_file(path), file);

  // Nothing to move: only the record.
  fs::remove(path);
  EXPECT_TRUE(state.move_vault_file(path, target, [&] { return recorded = true; }).has_value());
  EXPECT_TRUE(recorded);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace keldra
