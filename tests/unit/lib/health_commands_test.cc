/*
 * Covers the vault-health queries: finding weak passwords and groups of reused passwords in a
 * seeded vault, and the codes these queries and the breach checks answer when the vault is locked
 * or poisoned. The fixture creates a vault with password "pw" at the "normal" level, and add()
 * saves one entry and hands back its id.
 */
#include "lib/health_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "unit/lib/dialog_support.h"

namespace keldra {
namespace {

using test::code_of;

// The same small cost triple is used at every level, so creating and unlocking a vault in each
// test stays fast.
constexpr KdfCostTable kSmall{.normal = {64, 1, 1}, .fort = {64, 1, 1}, .parano = {64, 1, 1}, .recovery = {64, 1, 1}};

// Keeps the order of the refs, so the checks below test the order the queries return as well as
// their content.
std::vector<std::string> names(const std::vector<EntryRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.emplace_back(r.name.view());
  return out;
}

class HealthCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_vault(dirs, state, SecretString(std::string_view("pw")), "normal", false).has_value());
  }
  std::string add(std::string_view name, std::string_view password, std::string_view kind = "login") {
    EntryInput in;
    in.name = SecretString(name);
    in.password = SecretString(password);
    in.kind = std::string(kind);
    // value() fails the test if the add fails; the returned id is what delete_entry takes.
    return add_entry(dirs, state, std::move(in)).value();
  }

  // dir is declared before dirs because members are built in declaration order and dirs is built
  // from dir.path().
  test::TempDir dir;
  FixedAppDirs dirs{dir.path()};
  ScopedKdfCosts costs{kSmall};
  VaultState state;
};

TEST_F(HealthCommands, WeakAndReusedOnASeededVault) {
  add("mail", "password");               // weak, reused
  add("bank", "Xq7!pLm2#rT9-long");      // strong, reused
  add("none", "");                       // no password: not checked
  add("wifi", "password", "note");       // notes count like logins
  add("shop", "PASSWORD");               // differs in case only: weak, not reused
  const std::string gone = add("old", "Xq7!pLm2#rT9-long");
  ASSERT_TRUE(delete_entry(dirs, state, gone).has_value());  // tombstones never show
  add("safe", "Xq7!pLm2#rT9-long");

  // Only entries with a password are checked, in the order they were added. "bank" and "safe" are
  // strong, "none" has no password, and the deleted "old" is left out.
  EXPECT_EQ(names(find_weak(state).value()), (std::vector<std::string>{"mail", "wifi", "shop"}));
  // Reuse is an exact match: "PASSWORD" joins no group. The tombstoned "old" drops out, so the
  // strong group holds just "bank" and "safe". The groups come in the order of their first
  // entries.
  auto groups = find_duplicates(state).value();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(names(groups[0]), (std::vector<std::string>{"mail", "wifi"}));
  EXPECT_EQ(names(groups[1]), (std::vector<std::string>{"bank", "safe"}));
}

TEST_F(HealthCommands, LockedOrPoisoned) {
  lock_vault(state);
  EXPECT_EQ(code_of(find_weak(state)), "e.locked");
  EXPECT_EQ(code_of(find_duplicates(state)), "e.locked");
  EXPECT_EQ(code_of(check_pwned(state, "id")), "e.locked");
  EXPECT_EQ(code_of(check_all_pwned(state)), "e.locked");
  // The vault is still locked here, yet every query now answers e.internal, so a poisoned state
  // wins over a locked one.
  state.poison_for_test();
  EXPECT_EQ(code_of(find_weak(state)), "e.internal");
  EXPECT_EQ(code_of(find_duplicates(state)), "e.internal");
  EXPECT_EQ(code_of(check_pwned(state, "id")), "e.internal");
  EXPECT_EQ(code_of(check_all_pwned(state)), "e.internal");
}

}  // namespace
}  // namespace keldra
