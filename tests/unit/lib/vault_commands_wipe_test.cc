// Passwords and recovery keys handed to the vault commands must not be left
// in freed memory on any path, the failing ones included.

#include <gtest/gtest.h>

#include <string>

#include "lib/vault_commands.h"
#include "support/freed_memory.h"
#include "support/test_support.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

// Upper-case letters and digits: a recovery key normalises to itself.
constexpr const char* kMarker = "QZXJKVWMARKERPW7";

SecretString marker(std::string_view suffix = "") {
  SecretString s{std::string_view(kMarker)};
  s.append(suffix);
  return s;
}

class NoDataHome : public AppDirs {
 public:
  std::optional<fs::path> data_home() const override { return std::nullopt; }
};

TEST(VaultCommandSecrets, WipedOnEveryPath) {
  constexpr KdfCostTable kSmall{.normal = {64, 1, 1}, .fort = {64, 1, 1}, .parano = {64, 1, 1}, .recovery = {64, 1, 1}};
  ScopedKdfCosts costs(kSmall);
  test::TempDir dir;
  test::TempDir empty;
  FixedAppDirs dirs(dir.path());
  FixedAppDirs nowhere(empty.path());
  NoDataHome none;
  VaultState state;

  test::FreedMemoryWatch watch(kMarker);
  {
    EXPECT_EQ(create_vault(none, state, marker(), "normal", false).error(), "e.internal");
    EXPECT_TRUE(create_vault(dirs, state, marker(), "normal", true).has_value());
    EXPECT_EQ(create_vault(dirs, state, marker(), "normal", false).error(), "e.alreadyExists");
    lock_vault(state);
    EXPECT_EQ(unlock_vault(none, state, marker()).error(), "e.internal");
    EXPECT_EQ(unlock_vault(nowhere, state, marker()).error(), "e.notFound");
    EXPECT_EQ(unlock_vault(dirs, state, marker("!")).error(), "e.wrongPassword");
    EXPECT_EQ(unlock_vault_recovery(dirs, state, marker()).error(), "e.wrongPassword");
    EXPECT_EQ(unlock_vault_recovery(none, state, marker()).error(), "e.internal");
    EXPECT_TRUE(unlock_vault(dirs, state, marker()).has_value());

    // Entry passwords on their way in, out and through a change.
    EntryInput in;
    in.password = marker("entry");
    const std::string id = add_entry(dirs, state, std::move(in)).value();
    EXPECT_EQ(reveal_password(state, id).value(), marker("entry"));
    // Opened again: the file is decrypted where it was read.
    lock_vault(state);
    EXPECT_TRUE(unlock_vault(dirs, state, marker()).has_value());
    EntryInput again;
    again.password = marker("entry");
    EXPECT_TRUE(update_entry(dirs, state, id, std::move(again)).has_value());
    EXPECT_TRUE(regenerate_password(dirs, state, id).has_value());
    EXPECT_TRUE(delete_entry(dirs, state, id).has_value());
    lock_vault(state);
  }
  EXPECT_EQ(watch.hits(), 0);
}

}  // namespace
}  // namespace keldra
