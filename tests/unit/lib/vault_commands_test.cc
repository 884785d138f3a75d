/*
 * Drives the vault command functions directly against one VaultState and a temporary data folder,
 * checking each command's result or error code. The fixture gives each test a fresh folder, a
 * FixedAppDirs rooted in it, small KDF costs and a locked, empty state. Each test calls
 * create_vault first, then entry, group, lock and unlock commands in turn on that same state.
 * NoDataHome is an AppDirs whose data folder can't be resolved, for checking how commands that
 * take a path fail. code_of folds any result into its error code or nullopt, so one EXPECT_EQ can
 * compare either outcome.
 */
#include "lib/vault_commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::FailingRandom;
using test::TempDir;

// Every level gets the same small cost so key derivation stays quick; ScopedKdfCosts applies it
// for as long as the fixture lives.
constexpr KdfCostTable kSmall{.normal = {64, 1, 1}, .fort = {64, 1, 1}, .parano = {64, 1, 1}, .recovery = {64, 1, 1}};

SecretString secret(std::string_view s) { return SecretString(s); }

// Its data_home yields nothing, so any command that has to find the vault file can't resolve a
// path.
class NoDataHome : public AppDirs {
 public:
  std::optional<fs::path> data_home() const override { return std::nullopt; }
};

// Only name and password are set; every other field keeps EntryInput's default.
EntryInput input(std::string_view name, std::string_view password = "pw") {
  EntryInput in;
  in.name = secret(name);
  in.password = secret(password);
  return in;
}

// Gives nullopt on success, else the error string, so a test compares against a code literal and
// an unexpected success shows up as a mismatch.
template <class T>
std::optional<std::string> code_of(const CommandResult<T>& r) {
  return r ? std::nullopt : std::optional<std::string>(r.error());
}

class VaultCommands : public ::testing::Test {
 protected:
  TempDir dir;
  FixedAppDirs dirs{dir.path()};
  // The tests expect the vault file here under dirs, and read it to show that failing commands
  // leave it unchanged.
  fs::path vault = dir / "com.dalbek.keldra" / "vault.keldra";
  ScopedKdfCosts costs{kSmall};
  // Starts locked, with no vault loaded.
  VaultState state;
};

TEST_F(VaultCommands, CreateUnlockLockWithTheirCodes) {
  EXPECT_EQ(vault_exists(dirs).value(), false);
  // With no vault file, unlock answers e.notFound rather than e.wrongPassword.
  EXPECT_EQ(code_of(unlock_vault(dirs, state, secret("pw"))), "e.notFound");
  TempDir other;
  // A directory at the vault path also makes vault_exists true, so it doesn't require a regular
  // file.
  fs::create_directories(other / "com.dalbek.keldra" / "vault.keldra");
  EXPECT_EQ(vault_exists(FixedAppDirs(other.path())).value(), true);

  auto created = create_vault(dirs, state, secret("pw"), "normal", false);
  ASSERT_TRUE(created.has_value());
  // Without recovery, success carries an empty inner optional; a recovery key comes back only when
  // one is asked for.
  EXPECT_FALSE(created->has_value());
  EXPECT_TRUE(fs::is_regular_file(vault));
  EXPECT_EQ(vault_exists(dirs).value(), true);
  EXPECT_TRUE(is_unlocked(state));
  // A second create over an existing file is refused instead of overwriting it.
  EXPECT_EQ(code_of(create_vault(dirs, state, secret("pw"), "normal", false)), "e.alreadyExists");

  lock_vault(state);
  // Locking an already locked vault is allowed and changes nothing.
  lock_vault(state);
  EXPECT_FALSE(is_unlocked(state));
  EXPECT_EQ(code_of(unlock_vault(dirs, state, secret("nope"))), "e.wrongPassword");
  // A vault made without recovery answers e.noRecovery to a recovery key, not e.wrongPassword.
  EXPECT_EQ(code_of(unlock_vault_recovery(dirs, state, secret("AAAA-BBBB"))), "e.noRecovery");
  EXPECT_TRUE(unlock_vault(dirs, state, secret("pw")).has_value());
  EXPECT_TRUE(is_unlocked(state));
}

TEST_F(VaultCommands, RecoveryKeyTypedLooselyUnlocks) {
  auto created = create_vault(dirs, state, secret("pw"), "fort", true);
  ASSERT_TRUE(created.has_value() && created->has_value());
  std::string typed;
  // Drops every dash and lowers each letter, so the key below is accepted regardless of case and
  // grouping.
  for (char c : (*created)->view()) {
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  lock_vault(state);
  // A recovery key that isn't this vault's answers e.wrongPassword, like a wrong master password.
  EXPECT_EQ(code_of(unlock_vault_recovery(dirs, state, secret("mfrggzdfmztwq2lknnwg23tpobyxe4zt"))),
            "e.wrongPassword");
  EXPECT_TRUE(unlock_vault_recovery(dirs, state, secret(typed)).has_value());
}

TEST_F(VaultCommands, UnresolvableFolderFailsEveryPathCommandWithInternal) {
  NoDataHome none;
  ASSERT_TRUE(create_vault(dirs, state, secret("pw"), "normal", false).has_value());
  const auto id = add_entry(dirs, state, input("a")).value();
  // Every command that takes dirs, run with the unresolvable one while the vault is open and holds
  // one entry.
  const std::vector<std::pair<std::string, std::function<std::optional<std::string>()>>> commands = {
      {"vault_exists", [&] { return code_of(vault_exists(none)); }},
      {"create_vault", [&] { return code_of(create_vault(none, state, secret("pw"), "normal", true)); }},
      {"unlock_vault", [&] { return code_of(unlock_vault(none, state, secret("pw"))); }},
      {"unlock_vault_recovery", [&] { return code_of(unlock_vault_recovery(none, state, secret("x"))); }},
      {"add_entry", [&] { return code_of(add_entry(none, state, input("b"))); }},
      {"update_entry", [&] { return code_of(update_entry(none, state, id, input("b"))); }},
      {"delete_entry", [&] { return code_of(delete_entry(none, state, id)); }},
      {"toggle_favorite", [&] { return code_of(toggle_favorite(none, state, id)); }},
      {"regenerate_password", [&] { return code_of(regenerate_password(none, state, id)); }},
      {"reorder_entries", [&] { return code_of(reorder_entries(none, state, {})); }},
      {"create_group", [&] { return code_of(create_group(none, state, "G")); }},
      {"rename_group", [&] { return code_of(rename_group(none, state, "G", "H")); }},
      {"delete_group", [&] { return code_of(delete_group(none, state, "G")); }},
      {"toggle_group_favorite", [&] { return code_of(toggle_group_favorite(none, state, "G")); }},
      {"reorder_groups", [&] { return code_of(reorder_groups(none, state, {})); }},
  };
  // Snapshot of the file, to show afterwards that no failing command wrote to it.
  const std::string file = test::read_file(vault);
  // Each answers e.internal: the path lookup fails before any other check, so create_vault doesn't
  // reach e.alreadyExists here.
  for (const auto& [name, run] : commands) EXPECT_EQ(run(), "e.internal") << name;
  EXPECT_EQ(test::read_file(vault), file);
  // The in-memory state still has its single entry, so no command changed it before failing on the
  // path.
  EXPECT_EQ(state.list_entries()->size(), 1u);
}

TEST_F(VaultCommands, EntryAndGroupCommands) {
  ASSERT_TRUE(create_vault(dirs, state, secret("pw"), "normal", false).has_value());
  const std::string a = add_entry(dirs, state, input("a", "first")).value();
  const std::string b = add_entry(dirs, state, input("b")).value();
  // The first toggle on a new entry returns the new flag, true.
  EXPECT_EQ(toggle_favorite(dirs, state, a).value(), true);
  EXPECT_EQ(reveal_password(state, a).value(), std::string_view("first"));

  auto fresh = regenerate_password(dirs, state, a);
  ASSERT_TRUE(fresh.has_value());
  // The regenerated password is both returned and stored: 20 characters, each from the set below.
  EXPECT_EQ(fresh->size(), 20u);
  EXPECT_EQ(fresh->view().find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+[]{};:,.?"),
            std::string_view::npos);
  EXPECT_EQ(reveal_password(state, a).value(), fresh->view());

  EXPECT_TRUE(update_entry(dirs, state, b, input("b2")).has_value());
  std::vector<EntryOrder> order;
  order.push_back({b, secret("G")});
  // Filing b under G through reorder_entries is how an entry gets its group in this test.
  EXPECT_TRUE(reorder_entries(dirs, state, std::move(order)).has_value());
  EXPECT_TRUE(delete_entry(dirs, state, a).has_value());
  // Once deleted, the id answers e.entryNotFound from every command that takes it, including
  // reveal_password, which only reads.
  EXPECT_EQ(code_of(delete_entry(dirs, state, a)), "e.entryNotFound");
  EXPECT_EQ(code_of(reveal_password(state, a)), "e.entryNotFound");
  EXPECT_EQ(code_of(regenerate_password(dirs, state, a)), "e.entryNotFound");
  ASSERT_EQ(state.list_entries()->size(), 1u);
  EXPECT_EQ(state.list_entries()->front().group, std::string_view("G"));

  // Names are trimmed: " G " is stored as G, so creating G again gives e.groupExists and a name
  // that trims to nothing gives e.groupNameEmpty.
  EXPECT_TRUE(create_group(dirs, state, " G ").has_value());
  EXPECT_EQ(code_of(create_group(dirs, state, "G")), "e.groupExists");
  EXPECT_EQ(code_of(create_group(dirs, state, " ")), "e.groupNameEmpty");
  EXPECT_EQ(toggle_group_favorite(dirs, state, "G").value(), true);
  // An unknown group answers e.groupNameEmpty; there is no separate not-found code.
  EXPECT_EQ(code_of(toggle_group_favorite(dirs, state, "X")), "e.groupNameEmpty");
  // The rename also moves the entry filed under G to H, as checked two lines below.
  EXPECT_TRUE(rename_group(dirs, state, "G", "H").has_value());
  EXPECT_TRUE(reorder_groups(dirs, state, {"H"}).has_value());
  EXPECT_EQ(state.list_entries()->front().group, std::string_view("H"));
  EXPECT_TRUE(delete_group(dirs, state, "H").has_value());
  EXPECT_TRUE(state.list_groups()->empty());
}

TEST_F(VaultCommands, LockedVaultAnswersLocked) {
  ASSERT_TRUE(create_vault(dirs, state, secret("pw"), "normal", false).has_value());
  const std::string id = add_entry(dirs, state, input("a")).value();
  lock_vault(state);
  // Once locked, each of these commands answers e.locked, even for an id that exists.
  EXPECT_EQ(code_of(add_entry(dirs, state, input("b"))), "e.locked");
  EXPECT_EQ(code_of(update_entry(dirs, state, id, input("b"))), "e.locked");
  EXPECT_EQ(code_of(delete_entry(dirs, state, id)), "e.locked");
  EXPECT_EQ(code_of(toggle_favorite(dirs, state, id)), "e.locked");
  EXPECT_EQ(code_of(reveal_password(state, id)), "e.locked");
  EXPECT_EQ(code_of(regenerate_password(dirs, state, id)), "e.locked");
  EXPECT_EQ(code_of(reorder_entries(dirs, state, {})), "e.locked");
  EXPECT_EQ(code_of(rename_group(dirs, state, "a", "b")), "e.locked");
}

// The new password is generated first: a failing generator answers
// "e.genFailed" whatever the vault's state.
TEST_F(VaultCommands, RegenerateFailsWithGenFailedWhenNoRandomness) {
  ASSERT_TRUE(create_vault(dirs, state, secret("pw"), "normal", false).has_value());
  const std::string id = add_entry(dirs, state, input("a", "kept")).value();
  FailingRandom failing;
  ScopedRandomSource scope(failing);
  EXPECT_EQ(code_of(regenerate_password(dirs, state, id)), "e.genFailed");
  // Even with an unresolvable folder the answer stays e.genFailed, so generation comes before the
  // path lookup.
  EXPECT_EQ(code_of(regenerate_password(NoDataHome{}, state, id)), "e.genFailed");
  // Both failed attempts leave the stored password as it was.
  EXPECT_EQ(reveal_password(state, id).value(), std::string_view("kept"));
}

}  // namespace
}  // namespace keldra
