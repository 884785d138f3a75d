// Saving and opening content (a vault file, sync blobs, a sync pass, the
// authenticator file) runs on the calling thread: none of it starts a
// thread, and it all gives the same results when no thread can be had.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/thread_starts.h"
#include "totp/file.h"
#include "unit/vault/state_support.h"
#include "vault/sync_blob.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::content_json;
using test::kMaster;
using test::read_back;
using test::read_file;

constexpr std::string_view kRecovery = "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH";

// `n` entries, long enough together for any content reader or writer to
// have split its work (hundreds of KiB), stamped `stamp` by `by`.
VaultData entries(int n, std::string_view by, std::int64_t stamp) {
  VaultData d;
  d.groups = {std::string(by)};
  for (int i = 0; i < n; ++i) {
    Entry& e = d.entries.emplace_back();
    e.id = "id" + std::to_string(i);
    e.name = SecretString(std::string_view("Compte " + std::to_string(i) + " " + std::string(by)));
    e.password = SecretString(std::string_view("p\"w" + std::to_string(i)));
    e.note = SecretString(std::string_view(std::string(200, 'n')));
    e.kind = "login";
    e.fields.push_back({SecretString(std::string_view("PIN")), SecretString(std::string_view("1234")), true});
    e.updated_at = stamp + i % 3;
  }
  return d;
}

// Everything that saves or opens content, in a fresh folder: a vault saved,
// two peers' blobs sealed, the vault unlocked with its recovery key and
// its password, a sync pass (the peers opened and merged, the vault saved,
// this device's blob and the seed written), an authenticator file saved
// and opened. What came out: the contents of the vault file, of this
// device's blob and of the seed, and the authenticator entries' labels.
std::vector<std::string> save_and_open_everything(const fs::path& dir) {
  const fs::path path = dir / "vault.keldra";
  const fs::path sync = dir / "sync";
  Unlocked u;
  u.level = "normal";
  u.kdf = level_cost("normal");
  u.key = SecretBytes(std::span<const std::uint8_t>(std::vector<std::uint8_t>(kKeyBytes, 0x5a)));
  u.pw = *wrap_key(as_bytes(kMaster), u.kdf, u.key.span());
  u.rec = *wrap_key(normalize_recovery_key(kRecovery).bytes(), recovery_cost(), u.key.span());
  u.data = entries(1000, "own", 100);
  EXPECT_TRUE(save_vault(path, u).has_value());
  fs::create_directories(sync);
  for (const std::string peer : {"P1", "P2"}) {
    auto blob = seal_sync_blob(u.key.span(), peer, entries(1000, peer, peer == "P1" ? 101 : 99));
    EXPECT_TRUE(blob.has_value());
    test::write_file(sync / sync_blob_name(peer), blob.value_or(""));
  }

  VaultState state;
  EXPECT_TRUE(state.unlock_with_recovery(path, kRecovery).has_value());
  state.lock_vault();
  EXPECT_TRUE(state.unlock_vault_file(path, kMaster).has_value());
  EXPECT_TRUE(state.sync_run(path, sync, "A").has_value());

  std::vector<std::string> out;
  out.push_back(content_json(read_back(path)));
  auto own = decode_sync_blob(u.key.span(), as_bytes(read_file(sync / sync_blob_name("A"))));
  EXPECT_TRUE(own.has_value());
  out.push_back(own ? content_json(*own) : std::string());
  out.push_back(content_json(read_back(sync / kSyncSeedName)));

  TotpUnlocked store;
  store.data_key = u.key;
  store.pw_wrap = u.pw;
  store.kdf_mem_kib = u.kdf.mem_kib;
  store.kdf_iterations = u.kdf.iterations;
  store.kdf_parallelism = u.kdf.parallelism;
  for (int i = 0; i < 50; ++i) {
    store.entries.push_back({"t" + std::to_string(i), "label " + std::to_string(i), "issuer", SecretString(), 6, 30});
  }
  EXPECT_TRUE(save_totp_file(dir / "totp.keldra", store).has_value());
  auto file = deserialize_totp_file_v2(as_bytes(read_file(dir / "totp.keldra")));
  EXPECT_TRUE(file.has_value());
  auto opened = file ? open_totp_file(*file, u.key) : std::unexpected(TotpError::TotpCorrupt);
  EXPECT_TRUE(opened.has_value());
  std::string labels;
  if (opened) {
    for (const TotpEntry& e : opened->entries) labels += e.label + ";";
  }
  out.push_back(labels);
  return out;
}

TEST(SingleThread, ContentIsSavedAndOpenedWithoutThreads) {
  ScopedKdfCosts costs{test::kSmallCosts};
  test::FakeClock clock;
  ScopedClock use_clock{clock};
  {
    // The watch sees every start, and can refuse them.
    test::ThreadStarts starts;
    std::thread([] {}).join();
    EXPECT_EQ(starts.asked(), 1);
  }
  {
    test::ThreadStarts refused(true);
    EXPECT_THROW(std::thread([] {}), std::system_error);
  }

  std::vector<std::string> results[2];
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "no thread to be had" : "threads to be had");
    test::TempDir dir;
    test::ThreadStarts starts(refuse);
    results[refuse] = save_and_open_everything(dir.path());
    EXPECT_EQ(starts.asked(), 0);
  }
  EXPECT_EQ(results[0], results[1]);
  ASSERT_EQ(results[0].size(), 4u);
  // The peers were merged: the newer stamp won entry by entry.
  EXPECT_NE(results[0][0].find("Compte 0 P1"), std::string::npos);
  EXPECT_NE(results[0][0].find("Compte 1 P1"), std::string::npos);
  EXPECT_EQ(results[0][1], results[0][0]);
  EXPECT_NE(results[0][3].find("label 49;"), std::string::npos);
}

}  // namespace
}  // namespace keldra
