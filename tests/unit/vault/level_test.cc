// Level, master password and recovery key: each change rewraps the same data
// key, so the content, the other wrap and every other device stay as they
// were.

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "unit/vault/state_support.h"

namespace keldra {
namespace {

using test::FaultyFileOps;
using test::content_json;
using test::kMaster;
using test::read_back;
using test::read_file;

// Reads and parses the raw vault file. On a parse failure it records the failure and returns a
// default file, so later comparisons fail instead of crashing.
VaultFileV2 file_at(const std::filesystem::path& path) {
  const std::string text = read_file(path);
  auto file = parse_vault_file_v2(as_bytes(text));
  EXPECT_TRUE(file.has_value());
  return file.value_or(VaultFileV2{});
}

// Every test starts with one entry, a password wrap, and a recovery wrap. The recovery key text is
// kept so the wrap can be tried later.
class Level : public test::OpenVault {
 protected:
  void SetUp() override {
    OpenVault::SetUp();
    add("mail", "hunter2", "");
    auto key = state.create_recovery_wrap(path);
    ASSERT_TRUE(key.has_value());
    recovery = std::string(key->view());
  }

  // What a fresh process finds: the file opens with this password or key.
  std::optional<VaultError> unlock_error(std::string_view password) {
    // A separate VaultState sees only the bytes on disk, not what this fixture's state holds in
    // memory.
    VaultState other;
    auto r = other.unlock_vault_file(path, password);
    return r ? std::nullopt : std::optional<VaultError>(r.error());
  }
  std::optional<VaultError> recovery_error(std::string_view key) {
    // Unlocks with the recovery key instead of the password; an error tells which of the two
    // checks failed.
    VaultState other;
    auto r = other.unlock_with_recovery(path, key);
    return r ? std::nullopt : std::optional<VaultError>(r.error());
  }

  std::string recovery;
};

// A level change makes a new salt and a new password wrap. The recovery salt, nonce and wrap stay
// byte-identical, and the content reads back unchanged.
TEST_F(Level, ChangeLevelRewrapsThePasswordOnly) {
  const VaultFileV2 before = file_at(path);
  const std::string content = content_json(read_back(path));
  ASSERT_TRUE(state.change_kdf_level(path, kMaster, "parano").has_value());

  const VaultFileV2 after = file_at(path);
  EXPECT_EQ(after.level, "parano");
  const KdfParams parano = test::kSmallCosts.parano;
  // Compares the memory cost, iteration count and parallelism together against the small test
  // costs configured for "parano".
  EXPECT_EQ(std::tie(after.kdf_mem_kib, after.kdf_iterations, after.kdf_parallelism),
            std::tie(parano.mem_kib, parano.iterations, parano.parallelism));
  EXPECT_NE(after.pw_salt, before.pw_salt);
  EXPECT_NE(after.pw_wrap, before.pw_wrap);
  EXPECT_EQ(std::tie(after.rec_salt, after.rec_nonce, after.rec_wrap),
            std::tie(before.rec_salt, before.rec_nonce, before.rec_wrap));
  // The data nonce changes because the whole file is saved again, even though the data key and
  // content stay the same.
  EXPECT_NE(after.data_nonce, before.data_nonce);
  EXPECT_EQ(content_json(read_back(path)), content);
  EXPECT_EQ(state.current_level(), "parano");
  EXPECT_EQ(unlock_error(kMaster), std::nullopt);
  EXPECT_EQ(recovery_error(recovery), std::nullopt);

  // Any other text is kept as given at the normal cost; the same level again
  // still makes a new wrap.
  ASSERT_TRUE(state.change_kdf_level(path, kMaster, "Parano").has_value());
  // An unknown level name is stored exactly as given, but it takes the normal level's costs.
  EXPECT_EQ(file_at(path).level, "Parano");
  EXPECT_EQ(file_at(path).kdf_mem_kib, test::kSmallCosts.normal.mem_kib);
  const std::string wrap = file_at(path).pw_wrap;
  ASSERT_TRUE(state.change_kdf_level(path, kMaster, "Parano").has_value());
  // Asking for the same level again still draws a new salt, so the wrap differs.
  EXPECT_NE(file_at(path).pw_wrap, wrap);
  // read_level reads the level from the file without unlocking it.
  EXPECT_EQ(read_level(path), "Parano");
}

// A wrong current password is refused before anything is written, for both the level change and
// the password change.
TEST_F(Level, WrongPasswordChangesNothing) {
  const std::string file = read_file(path);
  EXPECT_EQ(state.change_kdf_level(path, "wrong", "parano").error(), VaultError::WrongPassword);
  EXPECT_EQ(state.change_password_wrap(path, "wrong", "new").error(), VaultError::WrongPassword);
  EXPECT_EQ(read_file(path), file);
  // The level held in memory stays unchanged too.
  EXPECT_EQ(state.current_level(), "normal");
  EXPECT_EQ(unlock_error(kMaster), std::nullopt);
}

TEST_F(Level, NewMasterPasswordReplacesTheOldAndKeepsRecovery) {
  const std::string content = content_json(read_back(path));
  ASSERT_TRUE(state.change_password_wrap(path, kMaster, "second").has_value());
  EXPECT_EQ(unlock_error("second"), std::nullopt);
  // The old password stops working at once, because only one password wrap exists.
  EXPECT_EQ(unlock_error(kMaster), VaultError::WrongPassword);
  EXPECT_EQ(recovery_error(recovery), std::nullopt);

  // After a recovery unlock no current password is asked for.
  ASSERT_TRUE(state.unlock_with_recovery(path, recovery).has_value());
  // After a recovery unlock, reset_password_wrap needs no old password, and even an empty new
  // password is accepted.
  ASSERT_TRUE(state.reset_password_wrap(path, "").has_value());
  EXPECT_EQ(unlock_error(""), std::nullopt);
  EXPECT_EQ(unlock_error("second"), VaultError::WrongPassword);
  // The content must still decrypt under the empty password.
  EXPECT_EQ(content_json(read_back(path, "")), content);
}

TEST_F(Level, ReplacedAndRemovedRecoveryKeys) {
  // The recovery key is handed out as 39 characters of text.
  EXPECT_EQ(recovery.size(), 39u);
  auto second = state.create_recovery_wrap(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->view(), recovery);
  // Creating a second key overwrites the first; the old key now fails as WrongPassword.
  EXPECT_EQ(recovery_error(recovery), VaultError::WrongPassword);
  EXPECT_EQ(recovery_error(second->view()), std::nullopt);
  EXPECT_TRUE(state.has_recovery());

  ASSERT_TRUE(state.clear_recovery_wrap(path).has_value());
  EXPECT_FALSE(state.has_recovery());
  EXPECT_FALSE(file_has_recovery(path));
  // With no recovery wrap left, the error is NoRecovery, which is distinct from a wrong key.
  EXPECT_EQ(recovery_error(second->view()), VaultError::NoRecovery);
  const VaultFileV2 cleared = file_at(path);
  // Joining the three recovery fields gives an empty string only when every one of them is empty.
  EXPECT_EQ(cleared.rec_salt + cleared.rec_nonce + cleared.rec_wrap, "");

  // Removing when there is none still saves.
  ASSERT_TRUE(state.clear_recovery_wrap(path).has_value());
  // Clearing again with nothing to clear still writes the file, as the new data nonce shows.
  EXPECT_NE(file_at(path).data_nonce, cleared.data_nonce);
  EXPECT_EQ(unlock_error(kMaster), std::nullopt);
}

// Each wrap change is tried while the save's rename fails. It must report Internal, leave the file
// unchanged, and leave the wraps in memory as they were before.
TEST_F(Level, FailedSaveKeepsEveryWrapAsItWas) {
  using Change = std::function<std::optional<VaultError>()>;
  auto error_of = [](const auto& r) { return r ? std::nullopt : std::optional<VaultError>(r.error()); };
  const std::vector<std::pair<std::string, Change>> changes = {
      {"level", [&] { return error_of(state.change_kdf_level(path, kMaster, "fort")); }},
      {"password", [&] { return error_of(state.change_password_wrap(path, kMaster, "x")); }},
      {"reset", [&] { return error_of(state.reset_password_wrap(path, "x")); }},
      {"new recovery", [&] { return error_of(state.create_recovery_wrap(path)); }},
      {"no recovery", [&] { return error_of(state.clear_recovery_wrap(path)); }},
  };
  int n = 0;
  for (const auto& [name, change] : changes) {
    const std::string file = read_file(path);
    {
      FaultyFileOps faulty;
      // Sets the rename to fail, so the new file never replaces the old one.
      faulty.fail(FaultyFileOps::Op::Rename, 0);
      ScopedFileOps scope(faulty);
      EXPECT_EQ(change(), VaultError::Internal) << name;
    }
    // The file's bytes are identical to those read before the attempt.
    EXPECT_EQ(read_file(path), file) << name;
    // A later save writes what memory holds: still the old wraps.
    ASSERT_TRUE(state.insert_group(path, "g" + std::to_string(n++)).has_value());
    EXPECT_EQ(file_at(path).level, "normal") << name;
    EXPECT_EQ(unlock_error(kMaster), std::nullopt) << name;
    EXPECT_EQ(recovery_error(recovery), std::nullopt) << name;
    EXPECT_TRUE(state.has_recovery()) << name;
  }
}

// Locked, every change reports Locked; poisoned, every change reports Internal. In both states
// there is no current level and no recovery.
TEST_F(Level, LockedOrPoisoned) {
  auto all_fail_with = [&](VaultError e) {
    EXPECT_EQ(state.change_kdf_level(path, kMaster, "fort").error(), e);
    EXPECT_EQ(state.change_password_wrap(path, kMaster, "x").error(), e);
    EXPECT_EQ(state.reset_password_wrap(path, "x").error(), e);
    EXPECT_EQ(state.create_recovery_wrap(path).error(), e);
    EXPECT_EQ(state.clear_recovery_wrap(path).error(), e);
    EXPECT_EQ(state.current_level(), std::nullopt);
    EXPECT_FALSE(state.has_recovery());
  };
  state.lock_vault();
  all_fail_with(VaultError::Locked);
  // Locking clears only memory; the file still has its recovery wrap.
  EXPECT_TRUE(file_has_recovery(path));

  ASSERT_TRUE(state.unlock_vault_file(path, kMaster).has_value());
  // Unlocks first, so poisoning applies to an open vault.
  state.poison_for_test();
  all_fail_with(VaultError::Internal);
}

}  // namespace
}  // namespace keldra
