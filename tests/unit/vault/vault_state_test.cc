/*
 * Unit tests for VaultState's vault lifecycle: creating, locking, unlocking by password or
 * recovery key, migrating version-1 files, and refusing bad input. Most tests share the
 * VaultLifecycle fixture, which gives a fresh temporary folder, a vault path inside it, small KDF
 * costs and an empty locked state. Tests drive the public calls, then read the file back with
 * parse_vault_file_v2 or read_back to check what reached disk. Fault injection goes through scoped
 * objects (ScopedFileOps, ScopedRandomSource, ScopedKdfCosts) that are active only for their C++
 * scope. The last big test rebuilds unlocking from the file-format functions and requires the two
 * paths to agree.
 */
#include "vault/vault_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "unit/vault/state_support.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::FailingRandom;
using test::FaultyFileOps;
using test::kMaster;
using test::kSmallCosts;
using test::read_back;
using test::read_file;
using test::TempDir;
using test::write_file;

// What the independent fixture generator used.
constexpr std::string_view kFixturePassword = "Mot de passe ☃ v2";
constexpr std::string_view kFixturePasswordV1 = "Ancien mot de passe ☃";
// Already in the form the lifecycle test produces from a generated key: lowercase, with no dashes.
constexpr std::string_view kFixtureRecoveryTyped = "mfrggzdfmztwq2lknnwg23tpobyxe4zt";

// Fixture files come from the folder named by the build-time macro KELDRA_VAULT_FIXTURES.
fs::path fixture(std::string_view name) { return fs::path(KELDRA_VAULT_FIXTURES) / name; }

// Reads and parses a vault file. A failed parse is recorded as a non-fatal test failure, and a
// default VaultFileV2 is returned so the caller's field checks still run.
VaultFileV2 file_at(const fs::path& path) {
  const std::string text = read_file(path);
  auto f = parse_vault_file_v2(as_bytes(text));
  EXPECT_TRUE(f.has_value());
  return f ? *f : VaultFileV2{};
}

// Lists file names in whatever order directory_iterator gives. The tests only compare against
// one-name lists, so that order never matters.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// Accepts 8 groups of 4 Base32 characters (A–Z, 2–7) joined by 7 dashes, giving 32 + 7 = 39
// characters. The dashes sit where i % 5 == 4, that is at indices 4, 9, …, 34.
bool is_recovery_key_text(std::string_view key) {
  if (key.size() != 39) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool ok = i % 5 == 4 ? c == '-' : (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
    if (!ok) return false;
  }
  return true;
}

// Members are initialised in declaration order. This matters because path is built from dir.
class VaultLifecycle : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path = dir / "vault.keldra";
  // Installs kSmallCosts for the test's lifetime, so creation picks costs from that table rather
  // than the real one.
  ScopedKdfCosts costs{kSmallCosts};
  VaultState state;
};

// Not a fixture test, so level_cost reads the real table. Only the exact lowercase names "parano"
// and "fort" get their own cost. Any other text, including "" and other capitalisations, falls
// back to the "normal" cost.
TEST(LevelCost, RealTableIsCaseSensitive) {
  const struct {
    std::string_view level;
    KdfParams cost;
  } cases[] = {
      {"parano", {524288, 5, 1}}, {"fort", {262144, 4, 1}}, {"normal", {65536, 3, 1}},
      {"Fort", {65536, 3, 1}},    {"PARANO", {65536, 3, 1}}, {"", {65536, 3, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(level_cost(c.level), c.cost) << c.level;
  // The recovery cost equals the "normal" cost, whatever level the vault has.
  EXPECT_EQ(recovery_cost(), (KdfParams{65536, 3, 1}));
}

// At the real "normal" cost: create with a recovery key, then open by the
// password and by the key as a user might type it.
TEST(VaultAtRealCost, CreateLockUnlockAndRecover) {
  TempDir dir;
  const fs::path path = dir / "vault.keldra";
  VaultState state;
  // The result has two layers: the outer expected reports success, and the inner optional holds a
  // recovery key only when one was asked for.
  auto created = state.create_vault_file(path, kMaster, "normal", true);
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(created->has_value());
  const std::string key((*created)->view());
  EXPECT_TRUE(is_recovery_key_text(key)) << key;
  EXPECT_TRUE(state.is_unlocked());

  const VaultFileV2 f = file_at(path);
  EXPECT_EQ(f.level, "normal");
  EXPECT_EQ((KdfParams{f.kdf_mem_kib, f.kdf_iterations, f.kdf_parallelism}), (KdfParams{65536, 3, 1}));
  EXPECT_FALSE(f.rec_salt.empty());
  EXPECT_FALSE(f.rec_nonce.empty());
  EXPECT_FALSE(f.rec_wrap.empty());

  ASSERT_TRUE(state.insert_entry(path, test::entry_input("kept")).has_value());
  state.lock_vault();
  EXPECT_FALSE(state.is_unlocked());
  EXPECT_EQ(state.list_entries().error(), VaultError::Locked);

  ASSERT_TRUE(state.unlock_vault_file(path, kMaster).has_value());
  EXPECT_EQ(state.list_entries()->size(), 1u);
  state.lock_vault();

  // Rebuilds the key as a user might type it: dashes dropped and letters lowered, so 39 characters
  // become 32. Unlocking must normalise this back.
  std::string typed;
  for (char c : key) {
    if (c != '-') typed += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  ASSERT_TRUE(state.unlock_with_recovery(path, typed).has_value());
  EXPECT_EQ(state.list_entries()->front().name, std::string_view("kept"));
}

TEST_F(VaultLifecycle, CreateWithoutRecoveryLeavesTheRecoveryFieldsEmpty) {
  auto created = state.create_vault_file(path, kMaster, "normal", false);
  ASSERT_TRUE(created.has_value());
  // Creation succeeded, but no key was asked for, so the inner optional is empty.
  EXPECT_FALSE(created->has_value());
  const VaultFileV2 f = file_at(path);
  EXPECT_EQ(f.rec_salt, "");
  EXPECT_EQ(f.rec_nonce, "");
  EXPECT_EQ(f.rec_wrap, "");
  // Any key gets NoRecovery when the file has no recovery wrap, before the key is even checked.
  EXPECT_EQ(state.unlock_with_recovery(path, "AAAA").error(), VaultError::NoRecovery);
}

// The level is written to the file exactly as given, even when it is unknown. The cost comes from
// the kSmallCosts entry chosen by the same case-sensitive rule as the real table.
TEST_F(VaultLifecycle, LevelTextIsStoredAsGivenAndPicksTheCost) {
  const struct {
    std::string_view level;
    KdfParams cost;
  } cases[] = {
      {"parano", kSmallCosts.parano}, {"fort", kSmallCosts.fort},     {"Parano", kSmallCosts.normal},
      {"", kSmallCosts.normal},       {"weird", kSmallCosts.normal},
  };
  for (const auto& c : cases) {
    // One file per level. The empty level yields the path "v-".
    const fs::path p = dir / ("v-" + std::string(c.level));
    ASSERT_TRUE(state.create_vault_file(p, kMaster, c.level, false).has_value()) << c.level;
    const VaultFileV2 f = file_at(p);
    EXPECT_EQ(f.level, c.level);
    EXPECT_EQ((KdfParams{f.kdf_mem_kib, f.kdf_iterations, f.kdf_parallelism}), c.cost) << c.level;
  }
}

// A regular file or a folder at the path both count as existing. Neither is touched, and the state
// stays locked.
TEST_F(VaultLifecycle, CreateRefusesAnythingAtThePath) {
  write_file(path, "keep me");
  EXPECT_EQ(state.create_vault_file(path, kMaster, "normal", false).error(), VaultError::AlreadyExists);
  EXPECT_EQ(read_file(path), "keep me");
  EXPECT_FALSE(state.is_unlocked());

  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  EXPECT_EQ(state.create_vault_file(folder, kMaster, "normal", false).error(), VaultError::AlreadyExists);
  EXPECT_TRUE(fs::is_directory(folder));
}

// A double click: of many creations at once exactly one wins, and the file
// on disk opens with the password of the one whose vault is installed.
TEST_F(VaultLifecycle, ConcurrentCreationsLeaveOneConsistentVault) {
  // Six threads race to create the same path with different passwords.
  constexpr int kRacers = 6;
  std::vector<std::string> passwords;
  for (int i = 0; i < kRacers; ++i) passwords.push_back("password " + std::to_string(i));
  std::atomic<int> wins = 0;
  std::atomic<int> winner = -1;
  std::atomic<int> refused = 0;
  std::atomic<bool> go = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kRacers; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto r = state.create_vault_file(path, passwords[i], "normal", false);
      if (r) {
        ++wins;
        // Only one thread can win, so this single write to winner is the one read after the joins.
        winner = i;
      } else if (r.error() == VaultError::AlreadyExists) {
        ++refused;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  ASSERT_EQ(wins, 1);
  EXPECT_EQ(refused, kRacers - 1);
  // Only the vault itself is left in the folder: the losing creations left no temporary or partial
  // files.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"vault.keldra"});

  // The installed vault saves to the file, and that file opens with the
  // winner's password.
  ASSERT_TRUE(state.insert_entry(path, test::entry_input("after race")).has_value());
  // The on-disk file must match the vault the state holds, so it opens with the winning thread's
  // password.
  EXPECT_EQ(read_back(path, passwords[winner]).entries.size(), 1u);
}

TEST_F(VaultLifecycle, FailedCreationLeavesNothingBehind) {
  // A first vault is created and left open so the test can check that a later failed creation does
  // not disturb it.
  ASSERT_TRUE(state.create_vault_file(dir / "first.keldra", kMaster, "normal", false).has_value());
  const fs::path second = dir / "second.keldra";
  {
    // The faulty file operations apply only inside this block. When scope leaves, the normal ones
    // are back.
    FaultyFileOps faulty;
    faulty.fail(FaultyFileOps::Op::Write, 0);
    ScopedFileOps scope(faulty);
    // A write failure reports Internal and removes the half-made file.
    EXPECT_EQ(state.create_vault_file(second, "other", "normal", false).error(), VaultError::Internal);
  }
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"first.keldra"});
  // The vault that was open stays open.
  ASSERT_TRUE(state.insert_entry(dir / "first.keldra", test::entry_input("still here")).has_value());

  // With random bytes unavailable, creation fails with Crypto before any file appears.
  FailingRandom no_random;
  ScopedRandomSource random_scope(no_random);
  EXPECT_EQ(state.create_vault_file(second, "other", "normal", false).error(), VaultError::Crypto);
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(VaultLifecycle, UnlockFailures) {
  ASSERT_TRUE(state.create_vault_file(path, kMaster, "normal", false).has_value());
  state.lock_vault();
  const fs::path big = dir / "big", v3 = dir / "v3", folder = dir / "folder", junk = dir / "junk",
                 missing = dir / "missing";
  // One byte over kVaultReadLimit is refused as Corrupt without being parsed.
  write_file(big, std::string(kVaultReadLimit + 1, ' '));
  write_file(v3, R"({"version": 3})");
  write_file(junk, "not json");
  fs::create_directory(folder);
  const struct {
    fs::path file;
    std::string_view password;
    VaultError error;
  } cases[] = {
      {path, "wrong", VaultError::WrongPassword}, {missing, kMaster, VaultError::NotFound},
      {big, kMaster, VaultError::Corrupt},        {v3, kMaster, VaultError::Corrupt},
      {junk, kMaster, VaultError::Corrupt},       {folder, kMaster, VaultError::Internal},
  };
  // After each failure the state must still be locked, so no failed unlock leaves a vault open.
  for (const auto& c : cases) {
    EXPECT_EQ(state.unlock_vault_file(c.file, c.password).error(), c.error) << c.file;
    EXPECT_FALSE(state.is_unlocked());
  }
}

TEST_F(VaultLifecycle, FailedUnlockKeepsTheOpenVaultAndASuccessfulOneReplacesIt) {
  const fs::path other = dir / "other.keldra";
  ASSERT_TRUE(state.create_vault_file(other, "other", "normal", false).has_value());
  ASSERT_TRUE(state.insert_entry(other, test::entry_input("in other")).has_value());
  // Creating a second vault replaces the open one in the state, which is why the entry list is
  // empty here.
  ASSERT_TRUE(state.create_vault_file(path, kMaster, "normal", false).has_value());
  ASSERT_TRUE(state.list_entries()->empty());

  // A wrong password leaves the currently open vault in place.
  EXPECT_EQ(state.unlock_vault_file(other, "wrong").error(), VaultError::WrongPassword);
  EXPECT_TRUE(state.list_entries()->empty());

  // A successful unlock swaps in the other file's vault and its one entry.
  ASSERT_TRUE(state.unlock_vault_file(other, "other").has_value());
  EXPECT_EQ(state.list_entries()->size(), 1u);
}

// The file's size follows its content: every 3 bytes of sealed content are
// 4 Base64 characters. A note of the right length brings the file to within
// one Base64 group of the read limit.
using VaultNearTheReadLimit = test::OpenVault;

TEST_F(VaultNearTheReadLimit, SavesAndUnlocksJustUnderItAndRefusesToGoOver) {
  const std::string id = add("big");
  // The serialised vault includes the four-character note "note" from entry_input.
  const std::size_t content = memory_json().size();  // the note is "note"
  // The Base64 length of the sealed content is rounded up to whole groups. For example, content
  // 100 plus 16 gives 116 bytes, (116 + 2) / 3 = 39 groups, so 156 characters. Subtracting that
  // from the file size leaves the part of the file that does not depend on the content.
  const std::uint64_t fixed = fs::file_size(path) - (content + 16 + 2) / 3 * 4;
  // The number of whole 4-character groups that fit between the fixed part and the read limit.
  const std::uint64_t groups = (kVaultReadLimit - fixed) / 4;
  // Sizes the note so the sealed content fills exactly groups * 3 bytes. The content other than
  // the old four-character note is kept, and the new note takes the rest.
  const std::size_t note = groups * 3 - 16 - (content - 4);
  auto with_note = [&](std::size_t n) {
    EntryInput in = test::entry_input("big");
    in.note = SecretString(n);
    std::fill(in.note.begin(), in.note.end(), 'x');
    return state.replace_entry(path, id, std::move(in));
  };
  auto unlocked_note = [&] {
    state.lock_vault();
    EXPECT_TRUE(state.unlock_vault_file(path, kMaster).has_value());
    auto rows = state.list_entries();
    // Gives 0 when the unlock fails or the entry count is wrong, so the equality check below then
    // fails.
    return rows && rows->size() == 1 ? rows->front().note.size() : 0;
  };

  ASSERT_TRUE(with_note(note).has_value());
  EXPECT_LE(fs::file_size(path), kVaultReadLimit);
  // The file is within one Base64 group (4 characters) of the limit.
  EXPECT_GT(fs::file_size(path) + 4, kVaultReadLimit);
  EXPECT_EQ(unlocked_note(), note);

  const std::string before = read_file(path);
  // One more byte needs another group, which passes the limit. The save is refused with TooLarge.
  EXPECT_EQ(with_note(note + 1), std::unexpected(VaultError::TooLarge));
  // The refused save leaves the file byte for byte as it was, with no leftover .tmp file, and the
  // in-memory note unchanged.
  EXPECT_TRUE(read_file(path) == before) << "the file changed";
  EXPECT_FALSE(fs::exists(dir / "vault.keldra.tmp"));
  EXPECT_EQ(state.list_entries()->front().note.size(), note);
  EXPECT_EQ(unlocked_note(), note);
}

TEST_F(VaultLifecycle, LockingIsIdempotentAndLocksEveryOperation) {
  // Locking an empty, never-opened state is allowed.
  state.lock_vault();
  ASSERT_TRUE(state.create_vault_file(path, kMaster, "normal", false).has_value());
  state.lock_vault();
  state.lock_vault();
  EXPECT_FALSE(state.is_unlocked());
  // Reads such as password_of and bridge_list also answer Locked.
  EXPECT_EQ(state.password_of("x").error(), VaultError::Locked);
  EXPECT_EQ(state.bridge_list().error(), VaultError::Locked);
}

TEST_F(VaultLifecycle, PoisonedStateRefusesEverythingButLocking) {
  ASSERT_TRUE(state.create_vault_file(path, kMaster, "normal", false).has_value());
  // After poisoning, every call except lock_vault reports Internal, and is_unlocked reports false.
  state.poison_for_test();
  EXPECT_FALSE(state.is_unlocked());
  EXPECT_EQ(state.list_entries().error(), VaultError::Internal);
  EXPECT_EQ(state.insert_entry(path, test::entry_input("x")).error(), VaultError::Internal);
  state.lock_vault();
  EXPECT_FALSE(state.is_unlocked());
  EXPECT_EQ(state.unlock_vault_file(path, kMaster).error(), VaultError::Internal);
  // A creation finds the lock poisoned before it writes anything.
  const fs::path fresh = dir / "fresh.keldra";
  EXPECT_EQ(state.create_vault_file(fresh, kMaster, "normal", false).error(), VaultError::Internal);
  EXPECT_FALSE(fs::exists(fresh));
  // Only the original vault file is in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// A version-1 file made by an independent implementation moves to version 2
// at its first unlock, keeping its level, its cost and its entries.
TEST_F(VaultLifecycle, VersionOneFileIsMigrated) {
  fs::copy_file(fixture("v1.keldra"), path);
  // A wrong password on a version-1 file fails without rewriting it.
  EXPECT_EQ(state.unlock_vault_file(path, "wrong").error(), VaultError::WrongPassword);
  EXPECT_EQ(read_file(path), read_file(fixture("v1.keldra")));
  // Version-1 files carry no recovery wrap.
  EXPECT_EQ(state.unlock_with_recovery(path, kFixtureRecoveryTyped).error(), VaultError::NoRecovery);

  ASSERT_TRUE(state.unlock_vault_file(path, kFixturePasswordV1).has_value());
  const VaultFileV2 f = file_at(path);
  EXPECT_EQ(f.version, 2u);
  EXPECT_EQ(f.level, "fort");
  // The cost stored in the version-1 file is kept as it was, rather than replaced by the
  // kSmallCosts entry for "fort".
  EXPECT_EQ((KdfParams{f.kdf_mem_kib, f.kdf_iterations, f.kdf_parallelism}), (KdfParams{128, 2, 2}));
  EXPECT_EQ(f.rec_salt, "");
  EXPECT_EQ(f.rec_nonce, "");
  EXPECT_EQ(f.rec_wrap, "");
  const VaultData d = read_back(path, kFixturePasswordV1);
  ASSERT_EQ(d.entries.size(), 2u);
  // Entry ids and a password containing quotes, a backslash, a slash and a non-ASCII character
  // come through the migration unchanged.
  EXPECT_EQ(d.entries[0].id, "AAECAwQFBgcICQoL");
  EXPECT_EQ(d.entries[0].password, std::string_view("p@ss \"q\" \\ /é"));
  EXPECT_EQ(d.entries[1].id, "DA0ODxAREhMUFRYX");

  // The next unlock reads version 2 and sees the same vault.
  state.lock_vault();
  const std::string migrated = read_file(path);
  ASSERT_TRUE(state.unlock_vault_file(path, kFixturePasswordV1).has_value());
  // The second unlock reads version 2 and leaves the file bytes as they were, so migration happens
  // only once.
  EXPECT_EQ(read_file(path), migrated);
  EXPECT_EQ(state.list_entries()->size(), 2u);
}

TEST_F(VaultLifecycle, MigrationThatCannotBeSavedLeavesVersionOne) {
  fs::copy_file(fixture("v1.keldra"), path);
  FaultyFileOps faulty;
  // Only the final rename fails, so the new version-2 file is never put in place.
  faulty.fail(FaultyFileOps::Op::Rename, 0);
  ScopedFileOps scope(faulty);
  // The unlock reports Internal rather than succeeding without the migrated file. The version-1
  // file is intact and the state stays locked.
  EXPECT_EQ(state.unlock_vault_file(path, kFixturePasswordV1).error(), VaultError::Internal);
  EXPECT_EQ(read_file(path), read_file(fixture("v1.keldra")));
  EXPECT_FALSE(state.is_unlocked());
}

// The recovery wrap is opened at the recovery cost although the vault's
// own level is "parano".
TEST_F(VaultLifecycle, RecoveryOfAnIndependentFileAtTheRealCost) {
  // The real costs replace the fixture's small ones until the test ends, so the recovery cost is
  // the real one.
  ScopedKdfCosts real(kKdfCosts);
  fs::copy_file(fixture("v2_recovery.keldra"), path);
  // A well-formed key that is not this vault's gives WrongPassword.
  EXPECT_EQ(state.unlock_with_recovery(path, "aaaabbbbccccddddeeeeffffgggghhhh").error(), VaultError::WrongPassword);
  ASSERT_TRUE(state.unlock_with_recovery(path, kFixtureRecoveryTyped).has_value());
  EXPECT_EQ(state.list_entries()->size(), 2u);
  // Its password wrap is untouched: the password still opens it.
  state.lock_vault();
  EXPECT_TRUE(state.unlock_vault_file(path, kFixturePassword).has_value());
}

// Opening step by step, as the readers and open_v2 do it: the names of the
// entries, or the error.
std::expected<std::vector<std::string>, VaultError> open_step_by_step(std::string_view text, std::string_view secret,
                                                                      bool recovery) {
  auto version = parse_peek(as_bytes(text));
  if (!version) return std::unexpected(VaultError::Corrupt);
  // Only version 2 is opened here. For other versions, a recovery attempt reports NoRecovery,
  // matching the version-1 behaviour, and a password attempt reports Corrupt.
  if (*version != 2) return std::unexpected(recovery ? VaultError::NoRecovery : VaultError::Corrupt);
  auto f = parse_vault_file_v2(as_bytes(text));
  if (!f) return std::unexpected(VaultError::Corrupt);
  if (recovery && f->rec_wrap.empty()) return std::unexpected(VaultError::NoRecovery);
  auto wrap = recovery ? decode_wrapped(f->rec_salt, f->rec_nonce, f->rec_wrap)
                       : decode_wrapped(f->pw_salt, f->pw_nonce, f->pw_wrap);
  if (!wrap) return std::unexpected(VaultError::Corrupt);
  // The normalised key is computed on both paths but used only when unlocking by recovery. The
  // password path uses the secret's raw bytes at the file's own cost.
  const SecretString normalized = normalize_recovery_key(secret);
  auto key = recovery ? unwrap_key(normalized.bytes(), recovery_cost(), *wrap)
                      : unwrap_key(as_bytes(secret), {f->kdf_mem_kib, f->kdf_iterations, f->kdf_parallelism}, *wrap);
  // Unwrap errors are mapped the same way the real readers map them, for example a wrong secret
  // becomes WrongPassword.
  if (!key) return std::unexpected(vault_error_from_unwrap(key.error()));
  auto u = open_v2(*f, std::move(*key));
  if (!u) return std::unexpected(u.error());
  std::vector<std::string> names;
  for (const Entry& e : u->data.entries) names.emplace_back(e.name.view());
  return names;
}

// Unlocking reads the file once and decodes and opens its ciphertext where
// it stands: every file, damaged or not, must fare as it does step by step,
// with the right secret and a wrong one.
TEST_F(VaultLifecycle, UnlockFaresAsOpeningStepByStep) {
  auto created = state.create_vault_file(path, kMaster, "normal", true);
  // The created vault has a recovery key, so every case can be tried both ways.
  ASSERT_TRUE(created && *created);
  const std::string recovery((*created)->view());
  // A content of hundreds of KiB.
  EntryInput first = test::entry_input("first");
  // A note of 300 KiB makes the ciphertext large enough that damage "far in" lands well past the
  // start of the file.
  first.note = SecretString(std::string_view(std::string(300 * 1024, 'x')));
  ASSERT_TRUE(state.insert_entry(path, std::move(first)).has_value());
  const std::string good = read_file(path);
  // The text of a member's value, between its quotes, changed by `change`.
  auto with = [&](std::string_view key, auto change) {
    std::string text = good;
    // Jumps past the opening quote of the member's value. The prefix is a quote, the key, a quote,
    // a colon, a space and a quote, so the value begins key.size() + 5 characters after the match.
    const std::size_t at = text.find("\"" + std::string(key) + "\": \"") + key.size() + 5;
    std::string value = text.substr(at, text.find('"', at) - at);
    change(value);
    text.replace(at, text.find('"', at) - at, value);
    return text;
  };
  auto escaped = [](std::string& v) {
    std::string out = "\\u00" + std::string(1, "0123456789abcdef"[v[0] >> 4]) + "0123456789abcdef"[v[0] & 15];
    for (char c : v.substr(1)) out += c == '/' ? std::string("\\/") : std::string(1, c);
    v = out;
  };
  // Swaps one Base64 letter for another, so the text still decodes but the ciphertext no longer
  // authenticates.
  auto flip = [](char& c) { c = c == 'A' ? 'B' : 'A'; };
  std::string twice = good;
  // Adds a second data_ct member just before the closing brace.
  twice.insert(twice.rfind('}'), R"(,"data_ct": "")");
  std::string version3 = good;
  version3.replace(version3.find("\"version\": 2"), 12, "\"version\": 3");
  // The member holding `key`, with its comma, cut out of `text`.
  auto cut = [](std::string& text, std::string_view key) {
    // Relies on the writer's layout of a comma, a newline and two spaces before each member. The
    // member runs to the next comma or brace after its colon.
    const std::size_t at = text.find(",\n  \"" + std::string(key) + "\"");
    const std::size_t end = text.find_first_of(",}", text.find(':', at));
    std::string member = text.substr(at, end - at);
    text.erase(at, end - at);
    return member;
  };
  std::string salt_last = good;
  const std::string salt = cut(salt_last, "pw_salt");
  salt_last.insert(salt_last.rfind('}'), salt);
  std::string cost_twice = good;
  cost_twice.insert(cost_twice.rfind('}'), R"(,"kdf_iterations": 1)");
  std::string long_level = good;
  // A level of 5000 characters pushes the members after it further into the file.
  long_level.replace(long_level.find("\"normal\""), 8, "\"" + std::string(5000, 'n') + "\"");
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"as written", good},
      {"data_ct with escapes", with("data_ct", escaped)},
      {"data_ct not Base64", with("data_ct", [](std::string& v) { v[8] = '*'; })},
      {"data_ct flipped", with("data_ct", [&](std::string& v) { flip(v[8]); })},
      {"data_ct flipped far in", with("data_ct", [&](std::string& v) { flip(v[v.size() / 2]); })},
      {"data_ct empty", with("data_ct", [](std::string& v) { v.clear(); })},
      {"data_ct given twice", twice},
      {"data_nonce damaged", with("data_nonce", [](std::string& v) { v.pop_back(); })},
      {"rec_wrap damaged", with("rec_wrap", [](std::string& v) { v = "A"; })},
      {"no rec_wrap", with("rec_wrap", [](std::string& v) { v.clear(); })},
      {"pw_salt damaged", with("pw_salt", [](std::string& v) { v = "***"; })},
      {"version 3", version3},
      {"pw_salt after data_ct", salt_last},
      {"cost given again after data_ct", cost_twice},
      {"a level longer than the start read ahead", long_level},
      {"cut short in data_ct", good.substr(0, good.size() / 2)},
      {"something after the end", good + "x"},
  };
  const fs::path file = dir / "case.keldra";
  // Each file is tried with the right password, a wrong one, the recovery key and a malformed key.
  // Success or failure, the error code and the entry names must all match the step-by-step
  // opening.
  for (const auto& c : cases) {
    write_file(file, c.text);
    for (const auto& [secret, by_recovery] :
         {std::pair<std::string_view, bool>{kMaster, false}, {"wrong", false}, {recovery, true}, {"AAAA-BBBB", true}}) {
      SCOPED_TRACE(std::string(c.what) + " / " + std::string(secret));
      const auto expected = open_step_by_step(c.text, secret, by_recovery);
      // Locks before each attempt, so an earlier success cannot be mistaken for this one.
      state.lock_vault();
      const auto got = by_recovery ? state.unlock_with_recovery(file, secret) : state.unlock_vault_file(file, secret);
      ASSERT_EQ(got.has_value(), expected.has_value());
      if (!got) {
        EXPECT_EQ(got.error(), expected.error());
        continue;
      }
      const auto listed = state.list_entries();
      ASSERT_TRUE(listed.has_value());
      std::vector<std::string> names;
      for (const EntrySummary& e : *listed) names.emplace_back(e.name.view());
      EXPECT_EQ(names, *expected);
    }
  }
}

TEST_F(VaultLifecycle, RecoveryFailures) {
  const fs::path missing = dir / "missing", junk = dir / "junk", v3 = dir / "v3";
  write_file(junk, "[");
  write_file(v3, R"({"version": 3})");
  EXPECT_EQ(state.unlock_with_recovery(missing, "x").error(), VaultError::NotFound);
  EXPECT_EQ(state.unlock_with_recovery(junk, "x").error(), VaultError::Corrupt);
  // A version other than 2 gives NoRecovery by recovery key, unlike Corrupt by password.
  EXPECT_EQ(state.unlock_with_recovery(v3, "x").error(), VaultError::NoRecovery);
}

}  // namespace
}  // namespace keldra
