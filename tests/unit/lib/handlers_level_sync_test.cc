// Level, master password, recovery key, vault location and folder sync
// commands, against the real vault state and settings in a temp folder.
#include <gtest/gtest.h>

#include "base/env.h"
#include "command_harness.h"

namespace keldra {
namespace {

using test::Answer;
using test::rejected;
using test::resolved;
using test::Step;
using test::unquoted;

// The first three rows differ; the fixture installs the table for each test.
constexpr KdfCostTable kCheap{{8, 1, 1}, {16, 1, 1}, {24, 1, 1}, {8, 1, 1}};

class LevelCommands : public ::testing::Test {
 protected:
  ScopedKdfCosts costs{kCheap};
  test::CommandHarness h;
};

TEST_F(LevelCommands, LevelPasswordAndRecovery) {
  const std::string vault_file = (h.data / "vault.keldra").string();
  // Before any vault exists, the read commands answer defaults and the changing ones answer
  // e.locked. create_vault with recovery answers the key as eight groups of four. After locking,
  // has_recovery reads false while vault_has_recovery reads the file and answers true. A wrong
  // password is reported only once all required keys are present, and misnamed keys fail as
  // missing. reset_master_password needs only an unlocked vault, not the current password.
  const Step steps[] = {
      {"vault_level", "{}", true, R"("normal")"},
      {"vault_location", "{}", true, "\"" + vault_file + "\""},
      {"vault_has_recovery", "{}", true, "false"},
      {"change_level", R"({"masterPassword":"pw","level":"fort"})", false, "e.locked"},
      {"change_master_password", R"({"current":"pw","new":"pw2"})", false, "e.locked"},
      {"reset_master_password", R"({"new":"pw2"})", false, "e.locked"},
      {"setup_recovery", "{}", false, "e.locked"},
      {"remove_recovery", "{}", false, "e.locked"},
      {"create_vault", R"({"masterPassword":"pw","level":"fort","withRecovery":true})", true,
       R"(~"[A-Z2-7]{4}(-[A-Z2-7]{4}){7}")"},
      {"has_recovery", "{}", true, "true"},
      {"lock_vault", "{}", true, "null"},
      {"vault_level", "{}", true, R"("fort")"},  // read from the file
      {"has_recovery", "{}", true, "false"},
      {"vault_has_recovery", "{}", true, "true"},
      {"unlock_vault", R"({"masterPassword":"pw"})", true, "null"},
      {"change_level", R"({"masterPassword":"bad","level":"parano"})", false, "e.wrongPassword"},
      {"change_level", R"({"masterPassword":"pw"})", false,
       "invalid args `level` for command `change_level`: command change_level missing required key level"},
      {"change_level", R"({"masterPassword":"pw","level":"parano"})", true, "null"},
      {"vault_level", "{}", true, R"("parano")"},
      {"change_master_password", R"({"currentPassword":"pw","newPassword":"pw2"})", false,
       "invalid args `current` for command `change_master_password`: command change_master_password missing "
       "required key current"},
      {"change_master_password", R"({"current":"pw"})", false,
       "invalid args `new` for command `change_master_password`: command change_master_password missing required "
       "key new"},
      {"change_master_password", R"({"current":"bad","new":"pw2"})", false, "e.wrongPassword"},
      {"change_master_password", R"({"current":"pw","new":"pw2"})", true, "null"},
      {"remove_recovery", "{}", true, "null"},
      {"has_recovery", "{}", true, "false"},
      {"vault_has_recovery", "{}", true, "false"},
      {"unlock_vault_recovery", R"({"recovery":"AAAA"})", false, "e.noRecovery"},
      {"reset_master_password", R"({"new":"pw3"})", true, "null"},
      {"lock_vault", "{}", true, "null"},
      {"unlock_vault", R"({"masterPassword":"pw2"})", false, "e.wrongPassword"},
      {"unlock_vault", R"({"masterPassword":"pw3"})", true, "null"},
  };
  test::run_steps(h, steps);

  // A fresh key from setup_recovery must open the vault after locking; it is sent without its JSON
  // quotes.
  const Answer key = h.call("setup_recovery");
  ASSERT_TRUE(key.ok) << key;
  const Step again[] = {
      {"lock_vault", "{}", true, "null"},
      {"unlock_vault_recovery", R"({"recovery":")" + unquoted(key) + R"("})", true, "null"},
  };
  test::run_steps(h, again);
}

TEST_F(LevelCommands, ChangeVaultLocation) {
  const std::string old_file = (h.data / "vault.keldra").string();
  const std::string new_file = (h.dir / "elsewhere" / "Keldra" / "vault.keldra").string();
  // Cancelling with no vault yet leaves the location unchanged and answers the old path.
  h.dialogs.queue(std::nullopt);
  EXPECT_EQ(h.call("change_vault_location"), resolved("\"" + old_file + "\""));
  ASSERT_EQ(h.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
            resolved("null"));
  h.dialogs.queue(h.dir / "elsewhere");
  h.dialogs.queue(h.dir / "elsewhere");
  // The vault moves into a "Keldra" folder under the chosen folder. Choosing the same folder again
  // answers the same path, and the vault stays unlocked and writable after the move.
  const Step steps[] = {
      {"change_vault_location", "{}", true, "\"" + new_file + "\""},
      {"change_vault_location", "{}", true, "\"" + new_file + "\""},  // the same folder again
      {"vault_location", "{}", true, "\"" + new_file + "\""},
      {"is_unlocked", "{}", true, "true"},
      {"add_entry", R"({"input":["n","u","p","w","x"]})", true, R"(~"[A-Za-z0-9_-]{16}")"},
  };
  test::run_steps(h, steps);
  // The move leaves no copy at the old path.
  EXPECT_FALSE(std::filesystem::exists(old_file));
  EXPECT_TRUE(std::filesystem::exists(new_file));
  EXPECT_EQ(h.dialogs.shown(), (std::vector<std::string>{"folder", "folder", "folder"}));
}

TEST_F(LevelCommands, DialogsWithoutAService) {
  // With no dialog service, both commands answer e.internal instead of showing a dialog.
  h.app.services.dialogs = nullptr;
  EXPECT_EQ(h.call("change_vault_location"), rejected("e.internal"));
  EXPECT_EQ(h.call("sync_enable"), rejected("e.internal"));
}

// Two devices, each a data folder of its own, sharing one sync folder.
TEST_F(LevelCommands, SyncBetweenTwoDevices) {
  const std::filesystem::path shared = h.dir / "shared";
  std::filesystem::create_directories(shared);
  const Answer status = h.call("sync_status");
  ASSERT_TRUE(status.ok) << status;
  // Keeps the text from the device field to the end, so the expected enabled status can be built
  // with the same device id.
  const std::string device = status.payload.substr(status.payload.find(R"("device":)"));
  const std::regex fresh(R"(\{"enabled":false,"dir":"","device":"[A-Za-z0-9_-]{16}"\})");
  EXPECT_TRUE(std::regex_match(status.payload, fresh)) << status;
  // This cancel is used by sync_enable in the steps below; sync_join fails on the existing vault
  // before asking, so only one dialog is shown.
  h.dialogs.queue(std::nullopt);
  const Step before[] = {
      {"sync_status", "{}", true, status.payload},  // the same device every time
      {"sync_now", "{}", true, "false"},            // locked
      {"sync_enable", "{}", true, R"("")"},         // cancelled
      {"create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})", true, "null"},
      {"sync_now", "{}", true, "false"},  // no folder yet
      {"sync_join", R"({"masterPassword":"pw"})", false, "e.joinExists"},
      {"add_entry", R"({"input":["Mail","me","pw-mail","",""]})", true, R"(~"[A-Za-z0-9_-]{16}")"},
  };
  test::run_steps(h, before);
  EXPECT_EQ(h.dialogs.shown().size(), 1u);  // joining asked for no folder

  h.dialogs.queue(shared);
  EXPECT_EQ(h.call("sync_enable"), resolved("\"" + shared.string() + "\""));
  EXPECT_EQ(h.call("sync_status"), resolved(R"({"enabled":true,"dir":")" + shared.string() + R"(",)" + device));
  // The first sync writes the seed file into the shared folder, which a joining device needs.
  EXPECT_EQ(h.call("sync_now"), resolved("true"));
  EXPECT_TRUE(std::filesystem::exists(shared / "sync.seed"));

  // A second harness with its own data folder acts as the other device.
  test::CommandHarness other;
  other.dialogs.queue(std::nullopt);
  // Answers are used in order: cancel (false), a folder with no seed (e.joinNoSeed), the shared
  // folder with a wrong password (e.wrongPassword), then the shared folder with the right one.
  other.dialogs.queue(h.dir.path());  // no seed there
  other.dialogs.queue(shared);
  other.dialogs.queue(shared);
  const Step join[] = {
      {"sync_join", "{}", false,
       "invalid args `masterPassword` for command `sync_join`: command sync_join missing required key "
       "masterPassword"},
      {"sync_join", R"({"masterPassword":"pw"})", true, "false"},
      {"sync_join", R"({"masterPassword":"pw"})", false, "e.joinNoSeed"},
      {"sync_join", R"({"masterPassword":"wrong"})", false, "e.wrongPassword"},
      {"vault_exists", "{}", true, "false"},
      {"sync_join", R"({"masterPassword":"pw"})", true, "true"},
      {"is_unlocked", "{}", true, "true"},
      {"sync_now", "{}", true, "true"},
  };
  test::run_steps(other, join);
  // After joining and syncing, both devices list the same entries.
  EXPECT_EQ(other.call("list_entries"), h.call("list_entries"));

  // Disabling sync returns the status to the fresh one, with the same device id.
  const Step off[] = {
      {"sync_disable", "{}", true, "null"},
      {"sync_status", "{}", true, status.payload},
      {"sync_now", "{}", true, "false"},
  };
  test::run_steps(h, off);
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

// `first` makes a vault of one entry and shares it through a folder of its
// own, which `second` joins. Returns the entry's id as JSON text.
std::string share_one_entry(test::CommandHarness& first, test::CommandHarness& second) {
  // The shared folder lives under `first`'s temp folder.
  const std::filesystem::path shared = first.dir / "shared";
  std::filesystem::create_directories(shared);
  EXPECT_EQ(first.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
            resolved("null"));
  const Answer id = first.call("add_entry", R"({"input":["Mail","me","pw-mail","",""]})");
  EXPECT_TRUE(id.ok) << id;
  first.dialogs.queue(shared);
  EXPECT_TRUE(first.call("sync_enable").ok);
  second.dialogs.queue(shared);
  EXPECT_EQ(second.call("sync_join", R"({"masterPassword":"pw"})"), resolved("true"));
  // The id keeps its JSON quotes, so callers splice it straight into arguments.
  return id.payload;
}

// A peer whose clock runs a year ahead stamps its edit a year ahead; an
// edit made here afterwards must still win the merge, every time.
TEST_F(LevelCommands, EditAfterAPeerFromTheFutureWins) {
  // The clock is shared by both harnesses, so both devices see the same time.
  test::FakeClock clock;
  ScopedClock scoped(clock);
  test::CommandHarness ahead;
  const Answer id = resolved(share_one_entry(h, ahead));

  const auto rename = [&](test::CommandHarness& device, const std::string& name) {
    ASSERT_EQ(device.call("update_entry", R"({"id":)" + id.payload + R"(,"input":[")" + name + R"(","me","pw-mail","",""]})"),
              resolved("null"));
    ASSERT_EQ(device.call("sync_now"), resolved("true"));
  };
  const auto name_of = [](test::CommandHarness& device) {
    const std::string list = device.call("list_entries").payload;
    // Adding 8 skips the text `"name":"`, giving the first entry's name.
    const std::size_t at = list.find(R"("name":")") + 8;
    return list.substr(at, list.find('"', at) - at);
  };
  // Traced: `ahead` renames at here plus one year; `h` pulls that name at here+60 and renames to
  // "Mine". Both later local edits must beat the peer's future stamp, and `ahead` must then take
  // "Mine again" too.
  const std::int64_t here = clock.now;
  clock.now = here + 365 * 86400;
  rename(ahead, "From the future");
  clock.now = here + 60;
  ASSERT_EQ(h.call("sync_now"), resolved("true"));
  EXPECT_EQ(name_of(h), "From the future");
  rename(h, "Mine");
  EXPECT_EQ(name_of(h), "Mine");
  clock.now = here + 120;
  rename(h, "Mine again");
  EXPECT_EQ(h.call("sync_now"), resolved("true"));
  EXPECT_EQ(name_of(h), "Mine again");
  ASSERT_EQ(ahead.call("sync_now"), resolved("true"));
  EXPECT_EQ(name_of(ahead), "Mine again");
}

// Another device changes an entry in this very second; a change made here in
// the same second, answered as saved, must win the merges that follow on
// both devices.
TEST_F(LevelCommands, AChangeInTheSameSecondAsThePeersStays) {
  struct Change {
    const char* what;
    std::string command;
    std::string args;  // after the id
    std::string want;  // in both devices' lists at the end (a regex)
  };
  const Change changes[] = {
      {"an edit", "update_entry", R"(,"input":["Aaa","me","pw-mail","",""]})", R"(.*"name":"Aaa".*)"},
      {"a deletion", "delete_entry", "}", R"(\[\])"},
      {"an unpin", "toggle_favorite", "}", R"(.*"favorite":false.*)"},
      {"a new password", "regenerate_password", "}", R"(.*"name":"Zed".*)"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    test::FakeClock clock;
    ScopedClock scoped(clock);
    test::CommandHarness here;
    test::CommandHarness peer;
    const std::string with_id = R"({"id":)" + share_one_entry(here, peer);
    // Pinning first gives the unpin case something to undo; both devices sync so they start equal.
    ASSERT_EQ(here.call("toggle_favorite", with_id + "}"), resolved("true"));
    ASSERT_EQ(here.call("sync_now"), resolved("true"));
    ASSERT_EQ(peer.call("sync_now"), resolved("true"));

    // Five seconds on, the peer renames to "Zed" and `here` pulls it; the change below falls in
    // that same second.
    clock.now += 5;
    ASSERT_EQ(peer.call("update_entry", with_id + R"(,"input":["Zed","me","pw-mail","",""]})"), resolved("null"));
    ASSERT_EQ(peer.call("sync_now"), resolved("true"));
    ASSERT_EQ(here.call("sync_now"), resolved("true"));
    const Answer changed = here.call(c.command, with_id + c.args);
    ASSERT_TRUE(changed.ok) << changed;
    // Read after the change, so a regenerated password can be compared on the peer.
    const std::string password = here.call("reveal_password", with_id + "}").payload;
    // Two rounds let each device both send its change and receive the other's.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(here.call("sync_now"), resolved("true"));
      ASSERT_EQ(peer.call("sync_now"), resolved("true"));
    }
    const std::string list = here.call("list_entries").payload;
    EXPECT_TRUE(std::regex_match(list, std::regex(c.want))) << list;
    EXPECT_EQ(peer.call("list_entries").payload, list);
    // The peer's "Zed" name stays while the password regenerated here reaches the peer.
    if (c.command == "regenerate_password") {
      EXPECT_EQ(peer.call("reveal_password", with_id + "}").payload, password);
      EXPECT_NE(password, R"("pw-mail")");
    }
  }
}

}  // namespace
}  // namespace keldra
