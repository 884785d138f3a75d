#include "platform/clear_scheduler.h"

#include <chrono>

namespace keldra {

ClearScheduler::ClearScheduler(std::function<void()> clear, Clock& clock, bool start_thread)
    : clear_(std::move(clear)), clock_(clock) {
  if (start_thread) thread_ = std::thread([this] { run(); });
}

ClearScheduler::~ClearScheduler() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ClearScheduler::schedule(std::int64_t delay_ms) {
  {
    std::lock_guard lock(mu_);
    deadlines_.push(clock_.monotonic_ms() + delay_ms);
  }
  cv_.notify_all();
}

void ClearScheduler::wake() {
  // Through the lock: the thread is then either waiting or yet to read the
  // clock, never between the two, where the notice would be lost.
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

std::size_t ClearScheduler::pending() const {
  std::lock_guard lock(mu_);
  return deadlines_.size();
}

std::size_t ClearScheduler::fire_due() {
  std::size_t due = 0;
  {
    std::lock_guard lock(mu_);
    const std::int64_t now = clock_.monotonic_ms();
    while (!deadlines_.empty() && deadlines_.top() <= now) {
      deadlines_.pop();
      ++due;
    }
  }
  // Outside the lock: clearing may wait for the main thread.
  for (std::size_t i = 0; i < due; ++i) clear_();
  return due;
}

void ClearScheduler::run() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (deadlines_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const std::int64_t wait = deadlines_.top() - clock_.monotonic_ms();
    if (wait > 0) {
      cv_.wait_for(lock, std::chrono::milliseconds(wait));
      continue;
    }
    lock.unlock();
    fire_due();
    lock.lock();
  }
}

}  // namespace keldra
