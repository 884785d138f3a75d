#pragma once

// Delayed clipboard clearing: one thread and a queue of deadlines, rather
// than a sleeping thread per request. Each request fires once, at its own
// time; none cancels or postpones another.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "base/env.h"

namespace keldra {

inline constexpr std::int64_t kClipboardClearDelayMs = 20'000;

class ClearScheduler {
 public:
  // `clear` runs on the scheduler thread once per due request. Times come
  // from `clock.monotonic_ms()`. With `start_thread` false nothing runs by
  // itself (tests call fire_due).
  ClearScheduler(std::function<void()> clear, Clock& clock, bool start_thread = true);
  ~ClearScheduler();
  ClearScheduler(const ClearScheduler&) = delete;
  ClearScheduler& operator=(const ClearScheduler&) = delete;

  // Adds a deadline `delay_ms` from now.
  void schedule(std::int64_t delay_ms = kClipboardClearDelayMs);
  // Runs `clear` for every deadline that has passed; returns how many.
  std::size_t fire_due();
  // Wakes the thread to look at the clock again (a test moved it).
  void wake();
  std::size_t pending() const;

 private:
  void run();

  std::function<void()> clear_;
  Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> deadlines_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace keldra
