// An unlock derives its key without the vault lock, so saves can land
// between its reading the file and its putting the vault in place. None of
// them may be undone by it.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "command_harness.h"
#include "totp/file.h"
#include "unit/totp/totp_fixture.h"

namespace keldra {
namespace {

using test::Answer;
using test::resolved;
using test::unquoted;

constexpr KdfCostTable kCheap{{8, 1, 1}, {8, 1, 1}, {8, 1, 1}, {8, 1, 1}};
// Dear enough that an unlock is still deriving while other calls run.
constexpr KdfCostTable kSlow{{4096, 1, 1}, {4096, 1, 1}, {4096, 1, 1}, {4096, 1, 1}};

// Holds the first unlock that reads the vault file right after its read,
// until the test lets it go.
class PausingFileOps : public FileOps {
 public:
  explicit PausingFileOps(std::filesystem::path vault) : vault_(std::move(vault)) {}

  int open(const char* path, int flags, mode_t mode) noexcept override {
    const int fd = FileOps::open(path, flags, mode);
    if (fd >= 0 && (flags & O_ACCMODE) == O_RDONLY && vault_ == path) {
      std::lock_guard l(mu_);
      reads_.insert(fd);
    }
    return fd;
  }
  int close(int fd) noexcept override {
    std::unique_lock l(mu_);
    if (reads_.erase(fd) != 0 && armed_) {
      armed_ = false;
      paused_ = true;
      cv_.notify_all();
      cv_.wait(l, [this] { return released_; });
    }
    l.unlock();
    return FileOps::close(fd);
  }

  void wait_paused() {
    std::unique_lock l(mu_);
    cv_.wait(l, [this] { return paused_; });
  }
  void release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::filesystem::path vault_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<int> reads_;
  bool armed_ = true;
  bool paused_ = false;
  bool released_ = false;
};

// The ids of the live entries the vault lists, each as often as it is listed.
std::multiset<std::string> listed_ids(test::CommandHarness& h) {
  const Answer list = h.call("list_entries");
  EXPECT_TRUE(list.ok) << list;
  std::multiset<std::string> ids;
  static const std::regex id(R"re("id":"([A-Za-z0-9_-]{16})")re");
  for (std::sregex_iterator it(list.payload.begin(), list.payload.end(), id), end; it != end; ++it) {
    ids.insert((*it)[1].str());
  }
  return ids;
}

std::string add(test::CommandHarness& h, const std::string& name) {
  const Answer a = h.call("add_entry", R"({"input":[")" + name + R"(","me","pw","",""]})");
  EXPECT_TRUE(a.ok) << a;
  return a.ok ? unquoted(a) : std::string();
}

struct Overlap {
  const char* name;
  bool locked_first;      // the vault is locked when the held unlock reads it
  bool second_unlock;     // another unlock opens it while the first is held
  bool lock_after_add;    // and it is locked again before the first goes on
  bool by_recovery;       // the held unlock uses the recovery key
  bool move_after_add = false;  // the vault file is moved before it is locked
};

class UnlockOverlap : public ::testing::TestWithParam<Overlap> {};

TEST_P(UnlockOverlap, KeepsWhatWasSavedMeanwhile) {
  const Overlap& c = GetParam();
  ScopedKdfCosts costs{kCheap};
  test::CommandHarness h;
  const Answer key = h.call("create_vault", R"({"masterPassword":"pw","level":"fort","withRecovery":true})");
  ASSERT_TRUE(key.ok) << key;
  const std::string before = add(h, "Before");
  if (c.locked_first) {
    ASSERT_EQ(h.call("lock_vault"), resolved("null"));
  }

  PausingFileOps pausing(h.data / "vault.keldra");
  ScopedFileOps scoped(pausing);
  const std::string held_args =
      c.by_recovery ? R"({"recovery":)" + key.payload + "}" : std::string(R"({"masterPassword":"pw"})");
  auto held = std::async(std::launch::async, [&] {
    return h.call(c.by_recovery ? "unlock_vault_recovery" : "unlock_vault", held_args);
  });
  pausing.wait_paused();
  if (c.second_unlock) {
    EXPECT_EQ(h.call("unlock_vault", R"({"masterPassword":"pw"})"), resolved("null"));
  }
  const std::string during = add(h, "During");
  if (c.move_after_add) {
    h.dialogs.queue(h.dir / "moved");
    EXPECT_TRUE(h.call("change_vault_location").ok);
  }
  if (c.lock_after_add) {
    EXPECT_EQ(h.call("lock_vault"), resolved("null"));
  }
  pausing.release();
  EXPECT_EQ(held.get(), resolved("null"));

  EXPECT_EQ(listed_ids(h), (std::multiset<std::string>{before, during}));
  ASSERT_EQ(h.call("lock_vault"), resolved("null"));
  ASSERT_EQ(h.call("unlock_vault", R"({"masterPassword":"pw"})"), resolved("null"));
  EXPECT_EQ(listed_ids(h), (std::multiset<std::string>{before, during}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnlockOverlap,
    ::testing::Values(Overlap{"WhileOpen", false, false, false, false},
                      Overlap{"RecoveryWhileOpen", false, false, false, true},
                      Overlap{"DoubleSubmit", true, true, false, false},
                      Overlap{"DoubleSubmitThenLock", true, true, true, false},
                      Overlap{"RecoveryDoubleSubmitThenLock", true, true, true, true},
                      Overlap{"DoubleSubmitMoveThenLock", true, true, true, false, true},
                      Overlap{"RecoveryDoubleSubmitMoveThenLock", true, true, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The authenticator holds its file lock from reading to putting in place,
// so an add that comes meanwhile waits for the unlock and stays.
TEST(UnlockOverlapTotp, AddDuringUnlockStays) {
  test::CommandHarness h;
  std::filesystem::create_directories(h.data);
  ASSERT_TRUE(save_totp_file(h.data / "totp.keldra", test::make_store("pw", {})));
  ASSERT_EQ(h.call("unlock_totp", R"({"masterPassword":"pw"})"), resolved("null"));

  PausingFileOps pausing(h.data / "totp.keldra");
  ScopedFileOps scoped(pausing);
  auto held = std::async(std::launch::async, [&] { return h.call("unlock_totp", R"({"masterPassword":"pw"})"); });
  pausing.wait_paused();
  auto added = std::async(std::launch::async, [&] { return h.call("add_totp", R"({"input":["During","I","JBSWY3DP",6,30]})"); });
  pausing.release();
  EXPECT_EQ(held.get(), resolved("null"));
  EXPECT_TRUE(added.get().ok);
  EXPECT_NE(h.call("list_totp").payload.find("During"), std::string::npos);
}

// Adds from eight threads while two others list, lock, unlock and sync at
// random: every add that answered with an id is there afterwards, once.
TEST(UnlockOverlapMix, EveryAnsweredAddStays) {
  ScopedKdfCosts costs{kSlow};
  test::CommandHarness h;
  const std::filesystem::path shared = h.dir / "shared";
  std::filesystem::create_directories(shared);
  ASSERT_EQ(h.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
            resolved("null"));
  h.dialogs.queue(shared);
  ASSERT_TRUE(h.call("sync_enable").ok);

  std::mutex mu;
  std::vector<std::string> answered;
  std::atomic<int> adders_left{8};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const Answer a = h.call("add_entry", R"({"input":["E)" + std::to_string(t * 100 + i) + R"(","me","pw","",""]})");
        if (a.ok) {
          std::lock_guard l(mu);
          answered.push_back(unquoted(a));
        } else {
          EXPECT_EQ(a.payload, "e.locked");
        }
      }
      --adders_left;
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 pick(t);
      const char* calls[][2] = {{"list_entries", "{}"},
                                {"lock_vault", "{}"},
                                {"unlock_vault", R"({"masterPassword":"pw"})"},
                                {"unlock_vault", R"({"masterPassword":"pw"})"},
                                {"sync_now", "{}"}};
      while (adders_left.load() > 0) {
        const auto& call = calls[pick() % std::size(calls)];
        const Answer a = h.call(call[0], call[1]);
        EXPECT_TRUE(a.ok || a.payload == "e.locked") << call[0] << " -> " << a;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  ASSERT_EQ(h.call("lock_vault"), resolved("null"));
  ASSERT_EQ(h.call("unlock_vault", R"({"masterPassword":"pw"})"), resolved("null"));
  const std::multiset<std::string> listed = listed_ids(h);
  std::vector<std::string> missing;
  for (const std::string& id : answered) {
    if (listed.count(id) != 1) missing.push_back(id + " x" + std::to_string(listed.count(id)));
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << answered.size() << " answered adds wrong, e.g. "
                               << missing.front();
  EXPECT_EQ(listed.size(), answered.size());
}

}  // namespace
}  // namespace keldra
