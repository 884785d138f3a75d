// Store files kept elsewhere through a symbolic link (in a synced or an
// encrypted folder, say): every save reaches the linked file and the link
// stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/env.h"
#include "command_harness.h"
#include "lib/settings.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::Step;

// All four rows hold the same cost triple, so whatever level a step picks, every key derivation in
// this file runs at that one cost.
constexpr KdfCostTable kCheap{{8, 1, 1}, {8, 1, 1}, {8, 1, 1}, {8, 1, 1}};
// Answer pattern for a fresh id: a quoted 16-character string of letters, digits, '_' or '-'. The
// leading ~ sets pattern answers apart from exact ones.
const std::string kIdPattern = R"(~"[A-Za-z0-9_-]{16}")";

TEST(LinkedFiles, SavesReachTheLinkedFilesAndTheLinksStay) {
  // Held for the whole test, so every create, unlock and password change below uses kCheap.
  ScopedKdfCosts costs{kCheap};
  test::CommandHarness h;
  const Step create[] = {
      {"create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})", true, "null"},
      {"create_totp", R"({"masterPassword":"pw","withRecovery":false})", true, "null"},
  };
  // Both stores must exist on disk before the loop below renames their files away.
  test::run_steps(h, create);
  // Gives the loop a third file to move and link, since neither create step writes config.json.
  test::write_file(h.data / "config.json", "{}");
  // Each file moved into a private folder, a relative link left in its place.
  const fs::path kept = h.dir / "private";
  fs::create_directory(kept);
  const char* names[] = {"vault.keldra", "totp.keldra", "config.json"};
  for (const char* name : names) {
    fs::rename(h.data / name, kept / name);
    // The target is relative to the link's own folder: h.data/../../private/name. It reaches kept
    // only because h.data sits two folders below h.dir.
    fs::create_symlink(fs::path("..") / ".." / "private" / name, h.data / name);
  }

  // Each add writes a store through its link. The lock and unlock pair then reads both stores
  // back, and the two list patterns prove that the saved entries came through.
  const Step saves[] = {
      {"add_entry", R"({"input":["Mail","me","s3cret","",""]})", true, kIdPattern},
      {"add_totp", R"({"input":["L","I","jbsw-y3dp",6,30]})", true, kIdPattern},
      {"lock_vault", "{}", true, "null"},
      {"lock_totp", "{}", true, "null"},
      {"unlock_vault", R"({"masterPassword":"pw"})", true, "null"},
      {"unlock_totp", R"({"masterPassword":"pw"})", true, "null"},
      {"list_entries", "{}", true, R"(~\[\{.*"name":"Mail".*\}\])"},
      {"list_totp", "{}", true, R"(~\[\{.*"label":"L".*\}\])"},
  };
  test::run_steps(h, saves);
  // Renaming a finished temp file over the path would turn the link into a plain file. These
  // checks catch any save that did that.
  for (const char* name : names) EXPECT_TRUE(fs::is_symlink(h.data / name)) << name;
  // A save through the link must not leave its temp file beside the link.
  EXPECT_FALSE(fs::exists(h.data / "vault.keldra.tmp"));

  // The settings: a move of the vault records its new place in the linked file.
  const fs::path chosen = h.dir / "Chosen";
  fs::create_directory(chosen);
  // The queued folder is the answer to the folder dialog that change_vault_location opens.
  h.dialogs.queue(chosen);
  const fs::path moved = chosen / "Keldra" / "vault.keldra";
  EXPECT_EQ(h.call("change_vault_location"), test::resolved("\"" + moved.string() + "\""));
  EXPECT_TRUE(fs::is_symlink(h.data / "config.json"));
  // Reading the copy in kept, not the one behind h.data, shows the new location went through the
  // link into the private file.
  EXPECT_EQ(load_settings(kept / "config.json").vault_path, moved.string());
}

// The shared sync folder is written by others too: a link planted at this
// device's blob or at the seed is replaced like any file, and no write,
// temp file or removal reaches where it points.
TEST(LinkedFiles, LinksInTheSharedFolderReachNothingOutsideIt) {
  ScopedKdfCosts costs{kCheap};
  test::CommandHarness h;
  const fs::path shared = h.dir / "shared";
  const fs::path home = h.dir / "home";
  fs::create_directories(shared);
  fs::create_directories(home);
  const Step create[] = {
      {"create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})", true, "null"},
      {"add_entry", R"({"input":["Mail","me","s3cret","",""]})", true, kIdPattern},
  };
  test::run_steps(h, create);
  h.dialogs.queue(shared);
  ASSERT_TRUE(h.call("sync_enable").ok);
  const std::string status = h.call("sync_status").payload;
  // The searched text "device":" is 10 characters long, so at is the first character of the id.
  // For {"device":"ab12"}, the find below stops at the closing quote and yields ab12.
  const std::size_t at = status.find(R"("device":")") + 10;
  // That device's blob file name, e.g. sync-ab12.dat.
  const std::string blob = "sync-" + status.substr(at, status.find('"', at) - at) + ".dat";
  const fs::path vault = h.data / "vault.keldra";

  test::write_file(home / "notes", "mine");
  test::write_file(home / "notes.tmp", "mine too");
  const struct {
    const char* what;
    std::string name;
    fs::path points_to;
  } plants[] = {
      {"the blob, at a file at home", blob, home / "notes"},
      {"the blob, at the vault", blob, vault},
      {"the blob, at nothing", blob, home / "absent-blob"},
      {"the seed, at nothing", "sync.seed", home / "absent-seed"},
      {"the seed, at a file at home", "sync.seed", home / "notes"},
  };
  const Step writes[] = {
      {"sync_now", "{}", true, "true"},
      {"setup_recovery", "{}", true, R"(~"[A-Z2-7]{4}(-[A-Z2-7]{4}){7}")"},
      {"change_level", R"({"masterPassword":"pw","level":"fort"})", true, "null"},
      {"change_master_password", R"({"current":"pw","new":"pw"})", true, "null"},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.what);
    // create_symlink fails if the name is taken, so the blob left by earlier writes is removed
    // first. Removing an absent name is no error.
    fs::remove(shared / plant.name);
    fs::create_symlink(plant.points_to, shared / plant.name);
    // Snapshot of the vault, to show the writes below still reached the real vault file.
    const std::string vault_now = test::read_file(vault);
    test::run_steps(h, writes);
    // The planted link was replaced by a plain file, not followed.
    EXPECT_FALSE(fs::is_symlink(shared / plant.name));
    EXPECT_EQ(test::read_file(home / "notes"), "mine");
    // notes.tmp is unchanged, so no temp file was written beside a link's target.
    EXPECT_EQ(test::read_file(home / "notes.tmp"), "mine too");
    // Dangling targets must not be created by writes through the link.
    EXPECT_FALSE(fs::exists(home / "absent-blob"));
    EXPECT_FALSE(fs::exists(home / "absent-seed"));
    EXPECT_NE(test::read_file(vault), vault_now) << "the vault got its own saves";
  }
  const std::vector<fs::path> at_home(fs::directory_iterator(home), fs::directory_iterator{});
  // Home still holds just notes and notes.tmp, so nothing was added there in any round.
  EXPECT_EQ(at_home.size(), 2u);
  const Step reopen[] = {
      {"lock_vault", "{}", true, "null"},
      {"unlock_vault", R"({"masterPassword":"pw"})", true, "null"},
      {"list_entries", "{}", true, R"(~\[\{.*"name":"Mail".*\}\])"},
  };
  // After every round, with the level now fort and the password rewritten, the vault still opens
  // with pw and keeps its entry.
  test::run_steps(h, reopen);
}

}  // namespace
}  // namespace keldra
