// The sync pass over a real folder: which files it reads, what it writes,
// what it keeps when something fails, and the folder test and seed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "unit/vault/state_support.h"
#include "vault/sync_blob.h"
#include "vault/sync_merge.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileOps;
using test::kMaster;
using test::read_file;
using test::TempDir;
using test::write_file;

std::vector<std::string> names_of(VaultState& state) {
  std::vector<std::string> out;
  auto list = state.list_entries();
  EXPECT_TRUE(list.has_value());
  if (list) {
    for (const EntrySummary& s : *list) out.emplace_back(s.name.view());
  }
  return out;
}

// A second device of the same vault: its own folder and vault file, started
// from the seed the way joining does.
struct Peer {
  TempDir home;
  fs::path path = home / "vault.keldra";
  VaultState state;

  void join(const fs::path& sync) {
    fs::copy_file(sync / kSyncSeedName, path);
    ASSERT_TRUE(state.unlock_vault_file(path, kMaster).has_value());
  }
  void add(std::string_view name) { ASSERT_TRUE(state.insert_entry(path, test::entry_input(name)).has_value()); }
};

class SyncPass : public test::OpenVault {
 protected:
  void SetUp() override {
    OpenVault::SetUp();
    add("own");
    ASSERT_TRUE(state.add_browser_link(path, "Chrome").has_value());
  }

  std::expected<void, VaultError> pass(std::string_view device = "A") { return state.sync_run(path, sync, device); }

  fs::path sync = dir / "shared" / "sync";
};

TEST_F(SyncPass, MissingFolderGetsBlobAndSeed) {
  ASSERT_TRUE(pass().has_value());
  const fs::path blob = sync / "sync-A.dat";
  ASSERT_TRUE(fs::is_regular_file(blob));
  struct stat st {};
  ASSERT_EQ(::stat(blob.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(sync / "sync-A.dat.tmp"));

  // The seed opens with the master password and carries everything but the
  // links, which stay with this device.
  Peer b;
  b.join(sync);
  EXPECT_EQ(names_of(b.state), std::vector<std::string>{"own"});
  EXPECT_TRUE(b.state.bridge_list()->empty());
  EXPECT_EQ(state.bridge_list()->size(), 1u);

  // A pass rewrites the blob under a fresh nonce but leaves an existing seed
  // alone; a refresh rewrites it.
  const std::string seed = read_file(sync / kSyncSeedName);
  const std::string first = read_file(blob);
  ASSERT_TRUE(pass().has_value());
  EXPECT_NE(read_file(blob), first);
  EXPECT_EQ(read_file(sync / kSyncSeedName), seed);
  ASSERT_TRUE(state.refresh_sync_seed(sync).has_value());
  EXPECT_NE(read_file(sync / kSyncSeedName), seed);
  EXPECT_EQ(state.bridge_list()->size(), 1u);
}

TEST_F(SyncPass, ReadsOnlyOtherDevicesReadableBlobs) {
  ASSERT_TRUE(pass().has_value());
  Peer b;
  b.join(sync);
  b.add("merged");
  ASSERT_TRUE(b.state.sync_run(b.path, sync, "B").has_value());
  // The same bytes under names a pass must not read, and under the bare
  // "sync-.dat", which it must.
  const std::string blob = read_file(sync / "sync-B.dat");
  fs::remove(sync / "sync-B.dat");
  write_file(sync / "sync-.dat", blob);
  b.add("hidden");
  ASSERT_TRUE(b.state.sync_run(b.path, sync, "B").has_value());
  const std::string later = read_file(sync / "sync-B.dat");
  fs::remove(sync / "sync-B.dat");
  for (const char* name : {"SYNC-B.dat", "sync-B.DAT", "sync-B.dat.tmp", "sync-A.dat"}) {
    write_file(sync / name, later);
  }
  // Damaged or foreign peers are skipped: garbage, a folder, another vault.
  write_file(sync / "sync-junk.dat", "{\"device\":\"x\",\"nonce\":\"AAAA\",\"ct\":\"AAAA\"}");
  fs::create_directory(sync / "sync-dir.dat");
  TempDir elsewhere;
  VaultState other;
  ASSERT_TRUE(other.create_vault_file(elsewhere / "v", kMaster, "normal", false).has_value());
  ASSERT_TRUE(other.insert_entry(elsewhere / "v", test::entry_input("foreign")).has_value());
  ASSERT_TRUE(other.sync_run(elsewhere / "v", elsewhere / "s", "F").has_value());
  fs::copy_file(elsewhere / "s" / "sync-F.dat", sync / "sync-F.dat");

  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(names_of(state), (std::vector<std::string>{"own", "merged"}));
}

TEST_F(SyncPass, FailedSaveKeepsTheMergeInMemory) {
  ASSERT_TRUE(pass().has_value());
  Peer b;
  b.join(sync);
  b.add("from B");
  ASSERT_TRUE(b.state.sync_run(b.path, sync, "B").has_value());

  const std::string file = read_file(path);
  const std::string blob = read_file(sync / "sync-A.dat");
  {
    FaultyFileOps faulty;
    faulty.fail(FaultyFileOps::Op::Rename, 0);
    ScopedFileOps scope(faulty);
    EXPECT_EQ(pass().error(), VaultError::Internal);
  }
  EXPECT_EQ(names_of(state), (std::vector<std::string>{"own", "from B"}));
  EXPECT_EQ(read_file(path), file);
  EXPECT_EQ(read_file(sync / "sync-A.dat"), blob);

  // The next save of any kind writes the merged content.
  ASSERT_TRUE(state.insert_group(path, "Later").has_value());
  EXPECT_EQ(test::read_back(path).entries.size(), 2u);
}

// Each device's vault alone is well under the read limit, both merged are
// not: the pass saves nothing, this device's files stay as they were and so
// does what it has open.
TEST_F(SyncPass, AMergeTooLargeToReadBackKeepsTheOldFiles) {
  ASSERT_TRUE(pass().has_value());
  auto with_big_note = [](std::string_view name) {
    EntryInput in = test::entry_input(name);
    in.note = SecretString(std::size_t{7'000'000});
    std::fill(in.note.begin(), in.note.end(), 'x');
    return in;
  };
  Peer b;
  b.join(sync);
  ASSERT_TRUE(b.state.insert_entry(b.path, with_big_note("from B")).has_value());
  ASSERT_TRUE(b.state.sync_run(b.path, sync, "B").has_value());
  ASSERT_TRUE(state.insert_entry(path, with_big_note("from A")).has_value());

  const std::string file = read_file(path);
  const std::string blob = read_file(sync / "sync-A.dat");
  const std::string seed = read_file(sync / kSyncSeedName);
  EXPECT_EQ(pass(), std::unexpected(VaultError::TooLarge));
  EXPECT_TRUE(read_file(path) == file) << "the vault file changed";
  EXPECT_TRUE(read_file(sync / "sync-A.dat") == blob) << "the blob changed";
  EXPECT_TRUE(read_file(sync / kSyncSeedName) == seed) << "the seed changed";
  // Memory went back to the file, so the next change saves.
  EXPECT_EQ(names_of(state), (std::vector<std::string>{"own", "from A"}));
  ASSERT_TRUE(state.insert_group(path, "Later").has_value());
  state.lock_vault();
  ASSERT_TRUE(state.unlock_vault_file(path, kMaster).has_value());
  EXPECT_EQ(names_of(state), (std::vector<std::string>{"own", "from A"}));
}

TEST_F(SyncPass, RefusedFolderAndDeviceIds) {
  // A file where the folder should be: nothing is saved.
  write_file(dir / "flat", "x");
  const std::string file = read_file(path);
  EXPECT_EQ(state.sync_run(path, dir / "flat", "A").error(), VaultError::Internal);
  EXPECT_EQ(read_file(path), file);

  // An id that cannot name a file: the vault is saved, no blob or seed.
  for (std::string id : {std::string(), std::string("a/b"), std::string("../x"), std::string(65, 'a')}) {
    add("before " + std::to_string(id.size()));
    clock.now += 1;
    EXPECT_EQ(pass(id).error(), VaultError::Internal) << id;
    EXPECT_FALSE(fs::exists(sync)) << id;
  }
  EXPECT_EQ(test::read_back(path).entries.size(), 5u);
  EXPECT_TRUE(pass(std::string(64, 'z')).has_value());
}

TEST_F(SyncPass, TombstonesGoAfterNinetyDays) {
  const std::string id = add("gone");
  clock.now += 1;  // deleted a second after it was added: stamped now
  ASSERT_TRUE(state.tombstone_entry(path, id).has_value());
  clock.now += kTombstoneMaxAge;
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(test::read_back(path).entries.size(), 2u);
  clock.now += 1;
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(test::read_back(path).entries.size(), 1u);
}

TEST_F(SyncPass, ForeignFolderTest) {
  auto foreign = [&](const fs::path& d) { return state.check_sync_folder(d); };
  EXPECT_EQ(foreign(sync), false);  // missing

  TempDir elsewhere;
  VaultState other;
  ASSERT_TRUE(other.create_vault_file(elsewhere / "v", kMaster, "normal", false).has_value());
  ASSERT_TRUE(other.sync_run(elsewhere / "v", elsewhere / "s", "F").has_value());
  EXPECT_EQ(foreign(elsewhere / "s"), true);            // only another vault's blob
  EXPECT_EQ(foreign(elsewhere.path()), false);          // no blob at all
  fs::remove(elsewhere / "s" / "sync-F.dat");
  EXPECT_EQ(foreign(elsewhere / "s"), false);           // another vault's seed alone
  write_file(elsewhere / "s" / "sync-bad.dat", "junk");
  EXPECT_EQ(foreign(elsewhere / "s"), true);            // unreadable blobs only

  ASSERT_TRUE(pass().has_value());
  fs::copy_file(sync / "sync-A.dat", elsewhere / "s" / "sync-A.dat");
  EXPECT_EQ(foreign(elsewhere / "s"), false);           // one of ours among them
  write_file(dir / "flat", "x");
  EXPECT_EQ(foreign(dir / "flat").error(), VaultError::Internal);
}

TEST_F(SyncPass, LockedOrPoisoned) {
  state.lock_vault();
  EXPECT_EQ(pass().error(), VaultError::Locked);
  EXPECT_EQ(state.check_sync_folder(sync).error(), VaultError::Locked);
  EXPECT_EQ(state.refresh_sync_seed(sync).error(), VaultError::Locked);
  ASSERT_TRUE(state.unlock_vault_file(path, kMaster).has_value());
  state.poison_for_test();
  EXPECT_EQ(pass().error(), VaultError::Internal);
  EXPECT_EQ(state.check_sync_folder(sync).error(), VaultError::Internal);
  EXPECT_EQ(state.refresh_sync_seed(sync).error(), VaultError::Internal);
  EXPECT_FALSE(fs::exists(sync));
}

}  // namespace
}  // namespace keldra
