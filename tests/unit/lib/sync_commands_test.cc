// Folder sync as the page drives it: devices are separate application data
// folders sharing one sync folder, each with its own vault state.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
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
using test::write_file;

// id -> (name, deleted): what a device holds, tombstones included.
std::map<std::string, std::pair<std::string, bool>> contents(const Device& d) {
  std::map<std::string, std::pair<std::string, bool>> out;
  for (const Entry& e : test::read_back(d.vault).entries) out[e.id] = {std::string(e.name.view()), e.deleted};
  return out;
}

EntryInput named(std::string_view name) { return test::entry_input(name); }

class Sync : public ::testing::Test {
 protected:
  TempDir shared;
  fs::path folder = shared / "Sync";
  ScopedKdfCosts costs{test::kSmallCosts};
  test::FakeClock clock;
  ScopedClock clock_scope{clock};
};

TEST_F(Sync, ThreeDevicesConvergeByEveryMergeRule) {
  Device a, b, c;
  a.create();
  const std::string e1 = a.add("e1"), e2 = a.add("e2"), e3 = a.add("e3"), e4 = a.add("e4");
  ASSERT_TRUE(create_group(a.dirs, a.state, "Home").has_value());
  EXPECT_EQ(a.enable(folder).value(), folder.native());
  EXPECT_TRUE(fs::exists(folder / kSyncSeedName));
  EXPECT_EQ(b.join(folder).value(), true);
  EXPECT_EQ(c.join(folder).value(), true);
  EXPECT_EQ(contents(b), contents(a));

  // The later edit wins.
  clock.now += 10;
  ASSERT_TRUE(update_entry(a.dirs, a.state, e1, named("e1 by A")).has_value());
  clock.now += 10;
  ASSERT_TRUE(update_entry(b.dirs, b.state, e1, named("e1 by B")).has_value());
  // At the same second a deletion beats an edit.
  clock.now += 10;
  ASSERT_TRUE(delete_entry(a.dirs, a.state, e2).has_value());
  ASSERT_TRUE(update_entry(c.dirs, c.state, e2, named("e2 by C")).has_value());
  // Two edits at the same second: the greater text wins.
  clock.now += 10;
  ASSERT_TRUE(update_entry(b.dirs, b.state, e3, named("e3 by B")).has_value());
  ASSERT_TRUE(update_entry(c.dirs, c.state, e3, named("e3 by C")).has_value());
  // An edit after a deletion brings the entry back.
  clock.now += 10;
  ASSERT_TRUE(delete_entry(b.dirs, b.state, e4).has_value());
  clock.now += 10;
  ASSERT_TRUE(update_entry(a.dirs, a.state, e4, named("e4 by A")).has_value());
  const std::string e5 = c.add("e5 new on C");
  ASSERT_TRUE(create_group(a.dirs, a.state, "Work").has_value());

  for (int round = 0; round < 2; ++round) {
    for (Device* d : {&a, &b, &c}) EXPECT_EQ(sync_now(d->dirs, d->state).value(), true);
  }
  const std::map<std::string, std::pair<std::string, bool>> expected = {
      {e1, {"e1 by B", false}}, {e2, {"", true}},           {e3, {"e3 by C", false}},
      {e4, {"e4 by A", false}}, {e5, {"e5 new on C", false}},
  };
  EXPECT_EQ(contents(a), expected);
  // Each pass leaves its memory in the vault file: all three hold the same
  // bytes, order and groups included.
  const std::string converged = test::content_json(test::read_back(a.vault));
  EXPECT_EQ(test::content_json(test::read_back(b.vault)), converged);
  EXPECT_EQ(test::content_json(test::read_back(c.vault)), converged);
  EXPECT_EQ(b.state.list_groups().value(), (std::vector<std::string>{"Home", "Work"}));

  // A device joining now starts from the old seed and catches up in one pass.
  Device d;
  EXPECT_EQ(d.join(folder).value(), true);
  EXPECT_EQ(test::content_json(test::read_back(d.vault)), converged);
  EXPECT_EQ(d.config().sync_dir, folder.native());
  EXPECT_TRUE(fs::exists(folder / ("sync-" + *d.config().device_id + ".dat")));
}

TEST_F(Sync, StatusMakesTheDeviceIdOnce) {
  Device a;
  auto status = sync_status(a.dirs);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->enabled);
  EXPECT_EQ(status->dir, "");
  EXPECT_EQ(status->device.size(), 16u);
  EXPECT_TRUE(is_valid_device_id(status->device));
  EXPECT_EQ(a.config().device_id, status->device);
  EXPECT_EQ(sync_status(a.dirs)->device, status->device);

  std::string json;
  json::PlainWriter w(json);
  write_sync_status(w, {true, "/s/\"x\"", "abc"});
  EXPECT_EQ(json, R"({"enabled":true,"dir":"/s/\"x\"","device":"abc"})");
}

// A failing random source must not store an empty id, which would break
// every later pass; an id already stored needs no randomness.
TEST_F(Sync, NoRandomnessNoNewDeviceId) {
  Device a;
  a.create();
  ASSERT_TRUE(settings_set_sync_dir(a.settings, folder).has_value());
  test::FailingRandom failing;
  {
    ScopedRandomSource scope(failing);
    EXPECT_EQ(code_of(sync_status(a.dirs)), "e.internal");
    EXPECT_EQ(code_of(sync_now(a.dirs, a.state)), "e.internal");
    EXPECT_EQ(a.config().device_id, std::nullopt);
  }
  const std::string id = sync_status(a.dirs)->device;
  {
    ScopedRandomSource scope(failing);
    EXPECT_EQ(sync_status(a.dirs)->device, id);
  }
  EXPECT_EQ(sync_now(a.dirs, a.state).value(), true);
  EXPECT_TRUE(fs::exists(folder / ("sync-" + id + ".dat")));
}

TEST_F(Sync, NowDoesNothingWhileLockedOrOff) {
  Device a;
  a.create();
  EXPECT_EQ(sync_now(a.dirs, a.state).value(), false);  // sync off
  ASSERT_TRUE(settings_set_sync_dir(a.settings, folder).has_value());
  lock_vault(a.state);
  const std::string file = read_file(a.vault);
  EXPECT_EQ(sync_now(a.dirs, a.state).value(), false);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_file(a.vault), file);
}

TEST_F(Sync, EnableAndDisable) {
  Device a;
  // Cancelled with nothing set, then with a folder set.
  EXPECT_EQ(a.enable(std::nullopt).value(), "");
  // Locked: stored unchecked, no pass.
  EXPECT_EQ(a.enable(folder).value(), folder.native());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(a.enable(std::nullopt).value(), folder.native());
  EXPECT_EQ(code_of(a.enable(fs::path())), "e.internal");
  EXPECT_EQ(code_of(a.enable(std::unexpected(ServiceError::Unavailable))), "e.internal");

  // A folder of another vault is refused and the setting stays.
  Device other;
  other.create();
  TempDir foreign;
  ASSERT_TRUE(other.enable(foreign.path()).has_value());
  a.create();
  EXPECT_EQ(code_of(a.enable(foreign.path())), "e.syncForeign");
  EXPECT_EQ(a.config().sync_dir, folder.native());

  // A pass that fails answers its code, and the folder stays set.
  write_file(shared / "flat", "x");
  EXPECT_EQ(code_of(a.enable(shared / "flat" / "sub")), "e.internal");
  EXPECT_EQ(a.config().sync_dir, (shared / "flat" / "sub").native());

  EXPECT_EQ(a.enable(folder).value(), folder.native());
  const std::string device = *a.config().device_id;
  const fs::path blob = folder / ("sync-" + device + ".dat");
  EXPECT_TRUE(fs::exists(blob));
  ASSERT_TRUE(sync_disable(a.dirs).has_value());
  EXPECT_FALSE(sync_status(a.dirs)->enabled);
  EXPECT_EQ(a.config().device_id, device);
  EXPECT_TRUE(fs::exists(blob));
  EXPECT_TRUE(fs::exists(folder / kSyncSeedName));
}

TEST_F(Sync, JoinRefusals) {
  Device a;
  a.create();
  ASSERT_TRUE(a.enable(folder).has_value());

  test::ScriptedDialogs dialogs(folder);
  EXPECT_EQ(code_of(sync_join(a.dirs, a.state, SecretString(kMaster), dialogs)), "e.joinExists");
  EXPECT_EQ(dialogs.asked, 0);

  Device b;
  TempDir empty;
  fs::create_directory(empty / "sub");
  write_file(empty / "sub" / std::string(kSyncSeedName), "{\"version\":2}");
  const std::vector<std::pair<test::PathAnswer, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {std::unexpected(ServiceError::Failed), "e.internal"},
      {fs::path(), "e.internal"},
      {empty.path(), "e.joinNoSeed"},
      {empty / "sub", "e.badBackup"},
  };
  for (const auto& [picked, code] : cases) {
    auto r = b.join(picked);
    EXPECT_EQ(code_of(r), code);
    if (r) {
      EXPECT_FALSE(*r);
    }
    EXPECT_FALSE(fs::exists(b.vault));
  }

  // The seed is copied before the password is tried; a wrong one takes the
  // copy away again.
  EXPECT_EQ(code_of(b.join(folder, "wrong")), "e.wrongPassword");
  EXPECT_FALSE(fs::exists(b.vault));
  EXPECT_FALSE(fs::exists(b.app / "vault.jointmp"));
  EXPECT_FALSE(is_unlocked(b.state));
  EXPECT_EQ(b.config().sync_dir, std::nullopt);
}

// Runs `before` once, just before the first open of `path`.
class BeforeOpen : public FileOps {
 public:
  BeforeOpen(fs::path path, std::function<void()> before) : path_(std::move(path)), before_(std::move(before)) {}
  int open(const char* path, int flags, mode_t mode) noexcept override {
    if (before_ && path_ == path) std::exchange(before_, nullptr)();
    return FileOps::open(path, flags, mode);
  }

 private:
  fs::path path_;
  std::function<void()> before_;
};

// The folder dialog does not hold the page: a vault may be made, or
// restored, at the vault path while it is open or while the password is
// tried. The join never replaces it, nor removes it.
TEST_F(Sync, JoinLeavesAVaultThatAppearedMeanwhile) {
  Device a;
  a.create();
  ASSERT_TRUE(a.enable(folder).has_value());

  Device b;
  std::string made;
  test::ScriptedDialogs dialogs(folder);
  dialogs.during = [&] {
    b.create("another password");
    b.add("made meanwhile");
    made = read_file(b.vault);
  };
  EXPECT_EQ(code_of(sync_join(b.dirs, b.state, SecretString(kMaster), dialogs)), "e.joinExists");
  EXPECT_EQ(read_file(b.vault), made);
  EXPECT_FALSE(fs::exists(b.app / "vault.jointmp"));
  EXPECT_EQ(test::read_back(b.vault, "another password").entries.size(), 1u);
  EXPECT_EQ(b.state.list_entries().value().size(), 1u);
  EXPECT_EQ(b.config().sync_dir, std::nullopt);

  // Restored over the joined copy before the password is tried: the
  // password does not open it, and it stays.
  Device c, d;
  c.create("another password");
  const std::string restored = read_file(c.vault);
  BeforeOpen restore(d.vault, [&] {
    fs::copy_file(c.vault, d.app / "restoring");
    fs::rename(d.app / "restoring", d.vault);
  });
  {
    ScopedFileOps scope(restore);
    EXPECT_EQ(code_of(d.join(folder)), "e.wrongPassword");
  }
  EXPECT_EQ(read_file(d.vault), restored);
}

TEST_F(Sync, UnresolvableFolderAnswersInternal) {
  Device a;
  a.create();
  test::NoDataHome none;
  EXPECT_EQ(code_of(sync_status(none)), "e.internal");
  test::ScriptedDialogs dialogs(folder);
  EXPECT_EQ(code_of(sync_enable(none, a.state, dialogs)), "e.internal");
  EXPECT_EQ(code_of(sync_disable(none)), "e.internal");
  EXPECT_EQ(code_of(sync_now(none, a.state)), "e.internal");
  EXPECT_EQ(code_of(sync_join(none, a.state, SecretString(kMaster), dialogs)), "e.internal");
  EXPECT_EQ(code_of(run_sync(none, a.state, a.settings, folder)), "e.internal");
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace keldra
