// An update ends the process only once no save of a store file is under
// way: a save cut short by the exit is what leaves another program's file
// at a temp name.
#include "lib/quiet_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "command_harness.h"

namespace keldra {
namespace {

using test::resolved;

constexpr KdfCostTable kCheap{{8, 1, 1}, {8, 1, 1}, {8, 1, 1}, {8, 1, 1}};

// Holds the first fsync (a save's, of its temp file) until let go, and
// tells when that save is over: at its last step, the fsync of the folder
// once the file is in place.
struct HeldSave : FileOps {
  std::mutex mu;
  std::condition_variable cv;
  bool armed = false, entered = false, released = false;
  std::atomic<bool> saving{false};
  int fsync(int fd) noexcept override {
    std::unique_lock lock(mu);
    if (armed && !entered) {
      entered = true;
      saving = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      lock.unlock();
      return FileOps::fsync(fd);
    }
    lock.unlock();
    const int r = FileOps::fsync(fd);
    saving = false;
    return r;
  }
};

// The real launcher's stand-in: notes whether a save was still under way
// when the process would have ended.
struct NotingLauncher : UpdateLauncher {
  std::atomic<bool>* saving = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false, cut_a_save = false;
  std::expected<void, int> start(const InstallStep&) override { return {}; }
  void exit_process() override {
    std::lock_guard lock(mu);
    cut_a_save = saving->load();
    exited = true;
    cv.notify_all();
  }
};

TEST(QuietExit, TheProcessEndsOnlyOnceNoSaveIsUnderWay) {
  ScopedKdfCosts costs{kCheap};
  const struct {
    const char* what;
    const char* command;
    const char* args;
  } saves[] = {
      {"vault", "add_entry", R"({"input":["Mine","me","y","",""]})"},
      {"authenticator", "add_totp", R"({"input":["Mine","I","JBSWY3DP",6,30]})"},
      {"settings", "sync_disable", "{}"},
  };
  for (const auto& save : saves) {
    SCOPED_TRACE(save.what);
    test::CommandHarness h;
    ASSERT_EQ(h.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
              resolved("null"));
    ASSERT_EQ(h.call("create_totp", R"({"masterPassword":"pw","withRecovery":false})"), resolved("null"));

    HeldSave held;
    ScopedFileOps scope(held);
    held.armed = true;
    std::thread saver([&] { EXPECT_TRUE(h.call(save.command, save.args).ok); });
    {
      std::unique_lock lock(held.mu);
      held.cv.wait(lock, [&] { return held.entered; });
    }
    NotingLauncher inner;
    inner.saving = &held.saving;
    QuietExitLauncher launcher(inner, h.vault);
    std::thread exiting([&] { launcher.exit_process(); });
    {
      // A launcher that ends at once does so here; one that waits for the
      // save is let go below. (A busy machine can only make this pass.)
      std::unique_lock lock(inner.mu);
      inner.cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return inner.exited; });
    }
    {
      std::lock_guard lock(held.mu);
      held.released = true;
      held.cv.notify_all();
    }
    saver.join();
    exiting.join();
    EXPECT_TRUE(inner.exited);
    EXPECT_FALSE(inner.cut_a_save);
  }
}

}  // namespace
}  // namespace keldra
