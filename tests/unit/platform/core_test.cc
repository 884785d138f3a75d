/*
 * Tests the clipboard clear scheduler, the app-origin check for page URIs, and the single-instance
 * lock. ManualClock lets the scheduler tests move time by hand: each request is queued with its
 * own due time, fire_due runs the ones that are due, and the threaded form is woken with wake()
 * after the clock moves. The lock test shows that a second acquire fails while the first lock is
 * held and succeeds once it is released.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clear_scheduler.h"
#include "platform/instance_lock.h"
#include "platform/page_origin.h"
#include "support/test_support.h"

namespace keldra {
namespace {

// A monotonic clock that tests move by hand, readable from any thread.
class ManualClock : public Clock {
 public:
  // Atomic because the scheduler's thread reads it while the test writes it.
  std::atomic<std::int64_t> ms{1'000};
  std::int64_t unix_seconds() noexcept override { return 0; }
  std::int64_t monotonic_ms() noexcept override { return ms.load(); }
};

TEST(ClearSchedulerTest, EachRequestFiresOnceAtItsOwnTime) {
  ManualClock clock;
  int clears = 0;
  // With no thread started, nothing fires unless the test calls fire_due.
  ClearScheduler scheduler([&] { ++clears; }, clock, /*start_thread=*/false);
  scheduler.schedule();  // t = 0
  clock.ms += 10'000;
  scheduler.schedule();  // t = 10 s: does not postpone the first
  clock.ms += 9'999;
  // Each request is due one delay after it was scheduled: 19,999 ms after the first, nothing is
  // due; 1 ms later the first fires and the second stays pending.
  EXPECT_EQ(scheduler.fire_due(), 0u);
  clock.ms += 1;  // t = 20 s
  EXPECT_EQ(scheduler.fire_due(), 1u);
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(scheduler.pending(), 1u);
  clock.ms += 10'000;  // t = 30 s
  EXPECT_EQ(scheduler.fire_due(), 1u);
  EXPECT_EQ(clears, 2);
  EXPECT_EQ(scheduler.fire_due(), 0u);
}

TEST(ClearSchedulerTest, OneThreadServesTheQueue) {
  ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  int clears = 0;
  ClearScheduler scheduler(
      [&] {
        std::lock_guard lock(mu);
        ++clears;
        cv.notify_all();
      },
      clock);
  // All three requests share one due time, so moving the clock by the delay and waking the thread
  // clears all of them.
  for (int i = 0; i < 3; ++i) scheduler.schedule();
  clock.ms += kClipboardClearDelayMs;
  scheduler.wake();
  std::unique_lock lock(mu);
  // Waits up to 60 s under the mutex that the callback locks, so clears is read consistently.
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return clears == 3; }));
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(PageOriginTest, OnlyTheAppOrigin) {
  // Scheme and host compare without regard to case. The host must be exactly localhost, with no
  // port, user part or longer name, though a query may follow it.
  const std::pair<std::string_view, bool> cases[] = {
      {"keldra://localhost/index.html", true},
      {"keldra://localhost", true},
      {"KELDRA://LOCALHOST/x", true},
      {"keldra://localhost?x", true},
      {"keldra://localhost.evil/index.html", false},
      {"keldra://localhost@evil/", false},
      {"keldra://localhost:8080/", false},
      {"keldra://other/", false},
      {"https://localhost/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, app] : cases) EXPECT_EQ(is_app_uri(uri), app) << uri;
}

TEST(InstanceLockTest, SecondHolderIsRefused) {
  test::TempDir dir;
  auto first = InstanceLock::acquire(dir / "lock");
  ASSERT_TRUE(first.has_value());
  auto second = InstanceLock::acquire(dir / "lock");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), InstanceLockError::Held);
  // Assigning an error destroys the held lock and releases it, so the next acquire succeeds.
  first = std::unexpected(InstanceLockError::Io);  // released
  EXPECT_TRUE(InstanceLock::acquire(dir / "lock").has_value());
  // A lock path inside a folder that does not exist gives Io, not Held.
  EXPECT_EQ(InstanceLock::acquire(dir / "missing" / "lock").error(), InstanceLockError::Io);
}

}  // namespace
}  // namespace keldra
