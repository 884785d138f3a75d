/*
 * Exercises the on-disk TOTP store through its public calls: creating it with or without a
 * recovery key, locking and unlocking by password or recovery key, changing or resetting the
 * password, and adding or removing the recovery wrap. Each test works in its own TempDir with the
 * store file at "totp.keldra". Most tests open a store built by make_store at the cheap cost, so
 * key derivation stays fast. Failures are compared as std::unexpected error codes. FaultyFileOps
 * installed through ScopedFileOps injects I/O failures, and threads or a forked child race
 * create_totp to check that exactly one store results.
 */
#include "totp/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "totp/file.h"
#include "totp_fixture.h"

namespace keldra {
namespace {

using test::make_entry;
using test::make_store;
using test::TempDir;
using Op = test::FaultyFileOps::Op;

// Expected error results, compared with EXPECT_EQ directly against the std::expected values the
// store calls return.
const std::unexpected<std::string> kInternal("e.internal");
const std::unexpected<std::string> kWrongPassword("e.wrongPassword");
const std::unexpected<std::string> kLocked("e.totpLocked");
const std::unexpected<std::string> kNoRecovery("e.noRecovery");
const std::unexpected<std::string> kCorrupt("e.totpCorrupt");

// Wraps a literal in SecretString so tests can pass plain text where the store API takes a secret.
SecretString pw(std::string_view s) { return SecretString(s); }

// A store on disk at a cheap cost, opened into `state`.
void open_cheap_store(const TempDir& dir, TotpState& state, std::string_view password,
                      std::vector<TotpEntry> entries = {}) {
  // Writes the file before unlocking it; a failing ASSERT inside this void helper returns only
  // from the helper, not from the calling test.
  ASSERT_TRUE(save_totp_file(dir / "totp.keldra", make_store(password, std::move(entries))));
  ASSERT_TRUE(unlock_totp(dir.path(), state, pw(password)));
}

// A fresh TotpState reads the file from disk, so the check neither uses nor disturbs the caller's
// open store.
bool opens_with(const TempDir& dir, std::string_view password) {
  TotpState other;
  return unlock_totp(dir.path(), other, pw(password)).has_value();
}

// Same fresh-state check as opens_with, but through the recovery-key path.
bool opens_with_recovery(const TempDir& dir, std::string_view key) {
  TotpState other;
  return unlock_totp_recovery(dir.path(), other, pw(key)).has_value();
}

TEST(TotpStore, CreateLockUnlock) {
  TempDir dir;
  TotpState state;
  EXPECT_FALSE(totp_is_unlocked(state));
  EXPECT_EQ(totp_exists(dir.path()), false);
  EXPECT_EQ(totp_has_recovery(dir.path()), false);

  // Passing false asks for no recovery key, so the success value is an empty optional (checked
  // next).
  auto created = create_totp(dir.path(), state, pw(""), false);  // an empty password is allowed
  ASSERT_TRUE(created);
  EXPECT_FALSE(*created);
  EXPECT_TRUE(totp_is_unlocked(state));
  EXPECT_FALSE(has_totp_recovery(state));
  EXPECT_EQ(totp_exists(dir.path()), true);
  EXPECT_EQ(totp_has_recovery(dir.path()), false);
  // The file records its KDF parameters, and a newly created store records kTotpDefaultCost.
  auto file = deserialize_totp_file_v2(as_bytes(test::read_file(dir / "totp.keldra")));
  ASSERT_TRUE(file);
  EXPECT_EQ(KdfParams({file->kdf_mem_kib, file->kdf_iterations, file->kdf_parallelism}), kTotpDefaultCost);

  lock_totp(state);
  EXPECT_FALSE(totp_is_unlocked(state));
  lock_totp(state);  // locking a locked store is fine
  // A wrong password leaves the state locked rather than half-open.
  EXPECT_EQ(unlock_totp(dir.path(), state, pw("x")), kWrongPassword);
  EXPECT_FALSE(totp_is_unlocked(state));
  EXPECT_TRUE(unlock_totp(dir.path(), state, pw("")));
  EXPECT_TRUE(totp_is_unlocked(state));
}

TEST(TotpStore, CreateRefusesAnythingAtThePath) {
  // Both an empty regular file and a folder at the store path block creation.
  for (bool folder : {false, true}) {
    TempDir dir;
    if (folder) {
      std::filesystem::create_directory(dir / "totp.keldra");
    } else {
      test::write_file(dir / "totp.keldra", "");
    }
    TotpState state;
    EXPECT_EQ(create_totp(dir.path(), state, pw("pw"), true), std::unexpected(std::string("e.totpExists")));
    EXPECT_FALSE(totp_is_unlocked(state));
    // The folder holds only the blocker, so a refused create leaves no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "nothing written";
    EXPECT_EQ(totp_exists(dir.path()), true);
  }
  TotpState state;
  // An empty folder path is reported as e.internal, not as a missing store.
  EXPECT_EQ(create_totp("", state, pw("pw"), false), kInternal);
}

TEST(TotpStore, RecoveryKeyFormAndTypedVariants) {
  TempDir dir;
  TotpState state;
  auto created = create_totp(dir.path(), state, pw("pw"), true);
  ASSERT_TRUE(created && *created);
  const std::string key(created->value().view());
  // A recovery key is eight groups of four characters from A-Z and 2-7, joined by dashes.
  EXPECT_TRUE(std::regex_match(key, std::regex("([A-Z2-7]{4}-){7}[A-Z2-7]{4}"))) << key;
  EXPECT_TRUE(has_totp_recovery(state));
  EXPECT_EQ(totp_has_recovery(dir.path()), true);

  // Builds three typed forms of the key: lower case, without dashes, and with spaces for dashes;
  // every form must unlock the store.
  std::string lower = key, bare, spaced;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char c : key) {
    if (c != '-') bare += c;
    spaced += c == '-' ? ' ' : c;
  }
  for (const std::string& typed : {key, lower, bare, spaced}) {
    EXPECT_TRUE(opens_with_recovery(dir, typed)) << typed;
  }
  // A key of the right shape but the wrong value fails like any wrong key.
  EXPECT_FALSE(opens_with_recovery(dir, "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA"));
  TotpState other;
  // A key of the wrong length is reported as a wrong password, not as a format error.
  EXPECT_EQ(unlock_totp_recovery(dir.path(), other, pw("AAAA")), kWrongPassword);
}

TEST(TotpStore, UnlockFailuresKeepAnOpenStore) {
  TempDir dir;
  TotpState state;
  // With no file, both unlock paths report e.totpNotFound.
  EXPECT_EQ(unlock_totp(dir.path(), state, pw("pw")), std::unexpected(std::string("e.totpNotFound")));
  EXPECT_EQ(unlock_totp_recovery(dir.path(), state, pw("k")), std::unexpected(std::string("e.totpNotFound")));

  std::vector<TotpEntry> entries;
  entries.push_back(make_entry("a"));
  open_cheap_store(dir, state, "pw", std::move(entries));
  // Neither failed unlock touches the store already open in `state` (checked below).
  EXPECT_EQ(unlock_totp(dir.path(), state, pw("wrong")), kWrongPassword);
  // A store without a recovery wrap: the key is not even tried.
  EXPECT_EQ(unlock_totp_recovery(dir.path(), state, pw("k")), kNoRecovery);
  ASSERT_TRUE(totp_is_unlocked(state));
  EXPECT_EQ(list_totp(state)->size(), 1u);
}

TEST(TotpStore, UnreadableFilesAndOtherVersions) {
  TempDir dir;
  TotpState state;
  ASSERT_TRUE(save_totp_file(dir / "totp.keldra", make_store("pw")));
  const std::string good = test::read_file(dir / "totp.keldra");

  // A file of exactly 16 MiB still reads: the padding is JSON white space.
  std::string padded = good + std::string(kTotpFileLimit - good.size(), ' ');
  test::write_file(dir / "totp.keldra", padded);
  EXPECT_TRUE(unlock_totp(dir.path(), state, pw("pw")));
  // One byte past kTotpFileLimit is refused as corrupt, even though the extra byte is only white
  // space.
  test::write_file(dir / "totp.keldra", padded + " ");
  EXPECT_EQ(unlock_totp(dir.path(), state, pw("pw")), kCorrupt);

  std::string v3 = good;
  // 12 is the length of "\"version\": 2"; this relies on the serializer writing exactly that
  // spacing.
  v3.replace(v3.find("\"version\": 2"), 12, "\"version\": 3");
  test::write_file(dir / "totp.keldra", v3);
  EXPECT_EQ(unlock_totp(dir.path(), state, pw("pw")), kCorrupt);
  // Against the unknown-version file, the recovery path reports e.noRecovery rather than
  // e.totpCorrupt.
  EXPECT_EQ(unlock_totp_recovery(dir.path(), state, pw("k")), kNoRecovery);

  // Empty text, non-JSON text and a version-only object are all corrupt, and totp_has_recovery
  // answers false instead of failing.
  for (const char* junk : {"", "not json", "{\"version\":2}"}) {
    test::write_file(dir / "totp.keldra", junk);
    EXPECT_EQ(unlock_totp(dir.path(), state, pw("pw")), kCorrupt) << junk;
    EXPECT_EQ(totp_has_recovery(dir.path()), false) << junk;
  }
  std::filesystem::remove(dir / "totp.keldra");
  // A folder at the store path counts as corrupt, whereas a missing path is reported as not found.
  std::filesystem::create_directory(dir / "totp.keldra");
  EXPECT_EQ(unlock_totp(dir.path(), state, pw("pw")), kCorrupt);
  EXPECT_TRUE(totp_is_unlocked(state)) << "the store opened first stays open";
}

TEST(TotpStore, LockedAndPoisonedStates) {
  TempDir dir;
  TotpState state;
  // Without an unlocked store, every operation that needs one reports e.totpLocked.
  EXPECT_EQ(reset_totp_master_password(dir.path(), state, pw("n")), kLocked);
  EXPECT_EQ(setup_totp_recovery(dir.path(), state), kLocked);
  EXPECT_EQ(list_totp(state), kLocked);
  EXPECT_EQ(totp_codes(state), kLocked);
  EXPECT_FALSE(has_totp_recovery(state));

  open_cheap_store(dir, state, "pw");
  // Once poisoned, the state reports itself locked, and every operation, unlock included, fails
  // with e.internal.
  state.poison_for_test();
  EXPECT_FALSE(totp_is_unlocked(state));
  EXPECT_FALSE(has_totp_recovery(state));
  EXPECT_EQ(remove_totp_recovery(dir.path(), state), kInternal);
  EXPECT_EQ(list_totp(state), kInternal);
  EXPECT_EQ(totp_codes(state), kInternal);
  EXPECT_EQ(unlock_totp(dir.path(), state, pw("pw")), kInternal);
  lock_totp(state);  // still empties the state
  // lock() exposes the installed store; after lock_totp nothing is installed, even in a poisoned
  // state.
  EXPECT_EQ(state.lock().has_value(), false);

  // Work done before the install stays done.
  TempDir other;
  // create_totp writes the file before installing the store, so the file survives even though
  // installing into the poisoned state fails.
  EXPECT_EQ(create_totp(other.path(), state, pw("pw"), false), kInternal);
  EXPECT_TRUE(opens_with(other, "pw"));
}

TEST(TotpStore, RecoverySetupTwiceAndRemove) {
  TempDir dir;
  TotpState state;
  open_cheap_store(dir, state, "pw");
  // Each setup makes a fresh key and replaces the previous wrap, so only the second key opens the
  // store.
  auto first = setup_totp_recovery(dir.path(), state);
  auto second = setup_totp_recovery(dir.path(), state);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(opens_with_recovery(dir, first->view()));
  EXPECT_TRUE(opens_with_recovery(dir, second->view()));
  // The recovery wrap always takes the default cost, whatever the store's.
  ASSERT_TRUE(unlock_totp_recovery(dir.path(), state, SecretString(second->view())));
  // Unlocking by recovery key installs the store with its own cheap password cost.
  EXPECT_EQ(state.lock()->cost(), test::kCheapCost);

  // Removal succeeds on the second round too, when there is no wrap left to remove.
  for (int round = 0; round < 2; ++round) {  // also when there is none
    ASSERT_TRUE(remove_totp_recovery(dir.path(), state));
    EXPECT_FALSE(has_totp_recovery(state));
    EXPECT_EQ(totp_has_recovery(dir.path()), false);
  }
  // Once the wrap is removed, even the last valid key gets e.noRecovery.
  EXPECT_EQ(unlock_totp_recovery(dir.path(), state, SecretString(second->view())), kNoRecovery);
}

TEST(TotpStore, ChangeAndResetPassword) {
  TempDir dir;
  TotpState state;
  auto created = create_totp(dir.path(), state, pw("old"), true);
  ASSERT_TRUE(created && *created);
  // A reference into `created`, which lives until the end of the test.
  const SecretString& key = **created;

  const std::string before = test::read_file(dir / "totp.keldra");
  // A wrong old password is refused before anything is written; the file stays byte-identical.
  EXPECT_EQ(change_totp_master_password(dir.path(), state, pw("wrong"), pw("new")), kWrongPassword);
  EXPECT_EQ(test::read_file(dir / "totp.keldra"), before);

  ASSERT_TRUE(change_totp_master_password(dir.path(), state, pw("old"), pw("new")));
  EXPECT_FALSE(opens_with(dir, "old"));
  EXPECT_TRUE(opens_with(dir, "new"));
  // Changing the password leaves the recovery wrap in place.
  EXPECT_TRUE(opens_with_recovery(dir, key.view()));

  // The recovery road: open with the key, then set a password without the old one.
  lock_totp(state);
  ASSERT_TRUE(unlock_totp_recovery(dir.path(), state, key));
  // Reset needs no old password, only a store opened by recovery key; the recovery wrap survives
  // (checked below).
  ASSERT_TRUE(reset_totp_master_password(dir.path(), state, pw("reset")));
  EXPECT_FALSE(opens_with(dir, "new"));
  EXPECT_TRUE(opens_with(dir, "reset"));
  EXPECT_TRUE(has_totp_recovery(state));
}

TEST(TotpStore, FailedSavesChangeNothing) {
  TempDir dir;
  TotpState state;
  open_cheap_store(dir, state, "pw");
  auto key = setup_totp_recovery(dir.path(), state);
  ASSERT_TRUE(key);
  const std::string before = test::read_file(dir / "totp.keldra");

  test::FaultyFileOps faulty;
  // Arms a rename failure, so the save fails only after its data has been written.
  faulty.fail(Op::Rename, 0);
  {
    ScopedFileOps scoped(faulty);
    EXPECT_EQ(remove_totp_recovery(dir.path(), state), kInternal);
    // The failed save leaves the in-memory store still holding the recovery wrap.
    EXPECT_TRUE(has_totp_recovery(state));
  }
  // Each round makes the first write fail during one operation: setup, reset, then change.
  for (int step = 0; step < 3; ++step) {
    test::FaultyFileOps failing_write;
    failing_write.fail(Op::Write, 0);
    ScopedFileOps scoped(failing_write);
    // A default std::expected<void> holds success, so a round that ran no operation would fail the
    // check.
    std::expected<void, std::string> r;
    if (step == 0) {
      // Turns setup's key result into a plain success or failure so all three rounds compare the
      // same way.
      auto made = setup_totp_recovery(dir.path(), state);
      if (!made) r = std::unexpected(made.error());
    }
    if (step == 1) r = reset_totp_master_password(dir.path(), state, pw("new"));
    if (step == 2) r = change_totp_master_password(dir.path(), state, pw("pw"), pw("new"));
    EXPECT_EQ(r, kInternal) << step;
  }
  // None of the failed saves reached the file.
  EXPECT_EQ(test::read_file(dir / "totp.keldra"), before);
  EXPECT_TRUE(has_totp_recovery(state));
  // The record in memory still matches the file: the next save keeps the
  // same password and recovery key working.
  ASSERT_TRUE(remove_totp_recovery(dir.path(), state));
  EXPECT_TRUE(opens_with(dir, "pw"));
  ASSERT_TRUE(reset_totp_master_password(dir.path(), state, pw("pw2")));
  EXPECT_TRUE(opens_with(dir, "pw2"));
}

TEST(TotpStore, ConcurrentCreatesMakeOneStore) {
  TempDir dir;
  TotpState state;
  constexpr int kThreads = 4;
  // One result slot per thread; each thread writes only its own index.
  std::vector<std::expected<std::optional<SecretString>, std::string>> results(kThreads);
  {
    // std::jthread joins when this block ends, so every result is complete before it is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // All threads share `state` and `dir`; the distinct passwords show which create reached the
      // disk.
      threads.emplace_back([&, i] {
        results[i] = create_totp(dir.path(), state, pw("pw" + std::to_string(i)), true);
      });
    }
  }
  int winner = -1;
  for (int i = 0; i < kThreads; ++i) {
    if (results[i]) {
      // A second success would mean two stores were made.
      EXPECT_EQ(winner, -1) << "two creates succeeded";
      winner = i;
    } else {
      EXPECT_EQ(results[i].error(), "e.totpExists");
    }
  }
  ASSERT_NE(winner, -1);
  EXPECT_TRUE(totp_is_unlocked(state));
  EXPECT_TRUE(opens_with(dir, "pw" + std::to_string(winner)));
  // The file opens with the winner's own password and recovery key, so it is the winner's store on
  // disk.
  EXPECT_TRUE(opens_with_recovery(dir, results[winner]->value().view()));
  // What is installed is what is on disk: its next save keeps that password.
  ASSERT_TRUE(remove_totp_recovery(dir.path(), state));
  EXPECT_TRUE(opens_with(dir, "pw" + std::to_string(winner)));
}

TEST(TotpStore, ConcurrentCreatesAcrossProcesses) {
  TempDir dir;
  // A child process races the parent, each with its own TotpState and a password that names it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TotpState state;
    // The exit status reports the child's outcome: 0 created, 1 e.totpExists, 2 any other failure;
    // _exit skips atexit handlers so the child runs no test-framework shutdown.
    auto r = create_totp(dir.path(), state, pw("child"), false);
    ::_exit(r ? 0 : r.error() == "e.totpExists" ? 1 : 2);
  }
  TotpState state;
  auto mine = create_totp(dir.path(), state, pw("parent"), false);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int theirs = WEXITSTATUS(status);
  // Exactly one side must win, and the file must open with the winner's password.
  if (mine) {
    EXPECT_EQ(theirs, 1);
    EXPECT_TRUE(opens_with(dir, "parent"));
  } else {
    EXPECT_EQ(mine.error(), "e.totpExists");
    EXPECT_EQ(theirs, 0);
    EXPECT_TRUE(opens_with(dir, "child"));
  }
}

#ifndef KELDRA_TOTP_FIXTURES
#error "KELDRA_TOTP_FIXTURES must name the fixture folder"
#endif

TEST(TotpStore, VersionOneFileIsMigrated) {
  TempDir dir;
  const auto path = dir / "totp.keldra";
  // Starts from a checked-in version-1 file copied into the temporary folder.
  std::filesystem::copy_file(std::filesystem::path(KELDRA_TOTP_FIXTURES) / "v1-totp.keldra", path);
  const std::string v1 = test::read_file(path);
  TotpState state;

  EXPECT_EQ(unlock_totp(dir.path(), state, pw("wrong")), kWrongPassword);
  // A failed unlock leaves the version-1 file untouched.
  EXPECT_EQ(test::read_file(path), v1);
  EXPECT_EQ(unlock_totp_recovery(dir.path(), state, pw("k")), kNoRecovery);
  EXPECT_EQ(totp_has_recovery(dir.path()), false);

  // A successful unlock rewrites the file in version 2, checked below by reading it back.
  ASSERT_TRUE(unlock_totp(dir.path(), state, pw("correct horse")));
  auto file = deserialize_totp_file_v2(as_bytes(test::read_file(path)));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->version, 2u);
  // The rewritten file records cost {64, 2, 1} and carries empty recovery fields.
  EXPECT_EQ(KdfParams({file->kdf_mem_kib, file->kdf_iterations, file->kdf_parallelism}), KdfParams({64, 2, 1}));
  EXPECT_EQ(file->rec_salt + file->rec_nonce + file->rec_wrap, "");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The rewritten file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::vector<TotpListItem> want = {
      {"AAAAAAAAAAAAAAAA", "rfc", "RFC 6238"},
      {"BBBBBBBBBBBBBBBB", "wide", ""},
      {"CCCCCCCCCCCCCCCC", "\xc3\xa9t\xc3\xa9", "caf\xc3\xa9"},
  };
  // Entry order and the UTF-8 labels and issuers come through the migration unchanged.
  EXPECT_EQ(list_totp(state), want);
  test::FakeClock clock;
  // At 59 s the first entry gives the RFC 6238 SHA-1 value 94287082, and both a 30 s and a 60 s
  // period leave 1 s, the third field in both expected codes.
  clock.now = 59;
  ScopedClock scoped(clock);
  auto codes = totp_codes(state);
  ASSERT_TRUE(codes);
  ASSERT_EQ(codes->size(), 3u);
  EXPECT_EQ((*codes)[0], (TotpCode{"AAAAAAAAAAAAAAAA", "94287082", 1, 30}));
  EXPECT_EQ((*codes)[1].code.size(), 8u);  // digits 10 read, clamped to 8
  EXPECT_EQ((*codes)[1].period, 30u);      // period 0 read, 30 used
  EXPECT_EQ((*codes)[2], (TotpCode{"CCCCCCCCCCCCCCCC", "------", 1, 60}));

  lock_totp(state);
  // Locking and unlocking again reads the migrated version-2 file and lists the same entries.
  ASSERT_TRUE(unlock_totp(dir.path(), state, pw("correct horse")));
  EXPECT_EQ(list_totp(state), want);
}

}  // namespace
}  // namespace keldra
