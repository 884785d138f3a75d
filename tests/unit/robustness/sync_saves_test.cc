// Folder sync under a failing file layer: a pass that merges a peer and
// writes the vault, this device's blob and the seed, and a refresh of the
// seed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/lib/device_support.h"
#include "unit/robustness/fault_steps.h"
#include "unit/vault/state_support.h"
#include "vault/sync_blob.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using Names = std::vector<std::string>;

Names names_of(const VaultData& data) {
  Names out;
  for (const Entry& e : data.entries) out.emplace_back(e.name.view());
  return out;
}

Names listed_names(VaultState& state) {
  Names out;
  auto rows = state.list_entries();
  if (!rows) return {"(locked)"};
  for (const EntrySummary& e : *rows) out.emplace_back(e.name.view());
  return out;
}

// Two devices of one vault. The peer holds an entry this device lacks and
// has published it (its blob and the seed); the change is this device's pass.
struct SyncPass {
  SyncPass() {
    EXPECT_TRUE(state.create_vault_file(path, test::kMaster, "normal", false).has_value());
    EXPECT_TRUE(state.insert_entry(path, test::entry_input("local")).has_value());
    fs::create_directories(dir / "peer");
    fs::copy_file(path, peer_path);
    VaultState peer;
    EXPECT_TRUE(peer.unlock_vault_file(peer_path, test::kMaster).has_value());
    EXPECT_TRUE(peer.insert_entry(peer_path, test::entry_input("remote")).has_value());
    EXPECT_TRUE(peer.sync_run(peer_path, sync, "peer").has_value());
    before = read_file(path);
    peer_blob = read_file(sync / "sync-peer.dat");
    seed = read_file(sync / "sync.seed");
  }
  bool change() { return state.sync_run(path, sync, "local").has_value(); }
  // A failed pass keeps its merge in memory for the next save; every file
  // it writes is either as it was or whole, and the peer's are untouched.
  void expect_before() {
    EXPECT_EQ(listed_names(state), both);
    if (read_file(path) != before) {
      EXPECT_EQ(names_of(test::read_back(path)), both);
    }
    if (fs::exists(sync / "sync-local.dat")) {
      EXPECT_TRUE(parse_sync_blob(as_bytes(read_file(sync / "sync-local.dat"))));
    }
    EXPECT_EQ(read_file(sync / "sync-peer.dat"), peer_blob);
    EXPECT_EQ(read_file(sync / "sync.seed"), seed);
  }
  // A pass that succeeded may have skipped a peer it could not read; the
  // next one merges it.
  void expect_after() {
    EXPECT_EQ(names_of(test::read_back(path)), listed_names(state));
    EXPECT_TRUE(parse_sync_blob(as_bytes(read_file(sync / "sync-local.dat"))));
    ASSERT_TRUE(state.sync_run(path, sync, "local").has_value());
    EXPECT_EQ(listed_names(state), both);
    EXPECT_EQ(names_of(test::read_back(path)), both);
  }
  Names settled_names() {
    return {"peer/vault.keldra", "sync/sync-local.dat", "sync/sync-peer.dat", "sync/sync.seed", "vault.keldra"};
  }
  fs::path root() { return dir.path(); }

  const Names both{"local", "remote"};
  test::TempDir dir;
  ScopedKdfCosts costs{test::kSmallCosts};
  VaultState state;
  fs::path path = dir / "vault.keldra";
  fs::path peer_path = dir / "peer" / "vault.keldra";
  fs::path sync = dir / "sync";
  std::string before, peer_blob, seed;
};

// An open vault with a paired browser and a seed that predates its last
// entry; the change rewrites the seed, which never carries the links.
struct SeedRefresh {
  SeedRefresh() {
    EXPECT_TRUE(state.create_vault_file(path, test::kMaster, "normal", false).has_value());
    EXPECT_TRUE(state.add_browser_link(path, "Chromium").has_value());
    EXPECT_TRUE(state.insert_entry(path, test::entry_input("first")).has_value());
    EXPECT_TRUE(state.refresh_sync_seed(sync).has_value());
    seed = read_file(sync / "sync.seed");
    EXPECT_TRUE(state.insert_entry(path, test::entry_input("second")).has_value());
  }
  bool change() { return state.refresh_sync_seed(sync).has_value(); }
  void expect_before() {
    EXPECT_EQ(read_file(sync / "sync.seed"), seed);
    expect_links_kept();
  }
  void expect_after() {
    const VaultData published = test::read_back(sync / "sync.seed");
    EXPECT_EQ(names_of(published), (Names{"first", "second"}));
    EXPECT_TRUE(published.browsers.empty());
    expect_links_kept();
  }
  // The links were set aside for the seed only: they are back in memory and
  // the vault's next save still holds them.
  void expect_links_kept() {
    EXPECT_EQ(state.bridge_list().value_or(std::vector<BrowserLinkSummary>{}).size(), 1u);
    auto groups = state.list_groups();  // a save that changes nothing
    ASSERT_TRUE(groups.has_value());
    ASSERT_TRUE(state.apply_group_order(path, *groups).has_value());
    EXPECT_EQ(test::read_back(path).browsers.size(), 1u);
  }
  Names settled_names() { return {"sync/sync.seed", "vault.keldra"}; }
  fs::path root() { return dir.path(); }

  test::TempDir dir;
  ScopedKdfCosts costs{test::kSmallCosts};
  VaultState state;
  fs::path path = dir / "vault.keldra";
  fs::path sync = dir / "sync";
  std::string seed;
};

// A device without a vault joins the one whose seed lies in the folder.
struct Join {
  Join() {
    a.create();
    EXPECT_TRUE(a.enable(folder).has_value());
    fs::create_directories(b.app);
  }
  bool change() { return b.join(folder).value_or(false); }
  void expect_before() {
    EXPECT_FALSE(fs::exists(b.vault));
    EXPECT_FALSE(b.state.is_unlocked());
  }
  void expect_after() {
    EXPECT_TRUE(b.state.is_unlocked());
    EXPECT_EQ(test::content_json(test::read_back(b.vault)), test::content_json(test::read_back(a.vault)));
  }
  Names settled_names() { return {"com.dalbek.keldra/config.json", "com.dalbek.keldra/vault.keldra"}; }
  fs::path root() { return b.home.path(); }

  ScopedKdfCosts costs{test::kSmallCosts};
  test::TempDir shared;
  fs::path folder = shared / "Sync";
  test::Device a, b;
};

TEST(SyncSaves, APassSurvivesEveryFailedStep) { test::expect_every_step_survives<SyncPass>(); }
TEST(SyncSaves, ASeedRefreshSurvivesEveryFailedStep) { test::expect_every_step_survives<SeedRefresh>(); }

TEST(SyncSaves, NothingAtATempNameBlocksASave) {
  test::expect_plants_never_block<SyncPass>({{"vault.keldra.tmp"}, {"sync/sync-local.dat.tmp"}});
  test::expect_plants_never_block<SeedRefresh>({{"sync/sync.seed.tmp"}});
  test::expect_plants_never_block<Join>({{"com.dalbek.keldra/vault.jointmp"}});
}

}  // namespace
}  // namespace keldra
