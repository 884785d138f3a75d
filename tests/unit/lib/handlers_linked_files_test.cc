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

constexpr KdfCostTable kCheap{{8, 1, 1}, {8, 1, 1}, {8, 1, 1}, {8, 1, 1}};
const std::string kIdPattern = R"(~"[A-Za-z0-9_-]{16}")";

TEST(LinkedFiles, SavesReachTheLinkedFilesAndTheLinksStay) {
  ScopedKdfCosts costs{kCheap};
  test::CommandHarness h;
  const Step create[] = {
      {"create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})", true, "null"},
      {"create_totp", R"({"masterPassword":"pw","withRecovery":false})", true, "null"},
  };
  test::run_steps(h, create);
  test::write_file(h.data / "config.json", "{}");
  // Each file moved into a private folder, a relative link left in its place.
  const fs::path kept = h.dir / "private";
  fs::create_directory(kept);
  const char* names[] = {"vault.keldra", "totp.keldra", "config.json"};
  for (const char* name : names) {
    fs::rename(h.data / name, kept / name);
    fs::create_symlink(fs::path("..") / ".." / "private" / name, h.data / name);
  }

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
  for (const char* name : names) EXPECT_TRUE(fs::is_symlink(h.data / name)) << name;
  EXPECT_FALSE(fs::exists(h.data / "vault.keldra.tmp"));

  // The settings: a move of the vault records its new place in the linked file.
  const fs::path chosen = h.dir / "Chosen";
  fs::create_directory(chosen);
  h.dialogs.queue(chosen);
  const fs::path moved = chosen / "Keldra" / "vault.keldra";
  EXPECT_EQ(h.call("change_vault_location"), test::resolved("\"" + moved.string() + "\""));
  EXPECT_TRUE(fs::is_symlink(h.data / "config.json"));
  EXPECT_EQ(load_settings(kept / "config.json").vault_path, moved.string());
}

}  // namespace
}  // namespace keldra
