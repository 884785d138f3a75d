/*
 * A fixed set of threads drains one shared deque under one mutex: submit appends and wakes one
 * thread, each thread pops the front and runs it outside the lock, and the destructor sets
 * stopping_ and wakes all threads before joining them.
 */
#include "lib/worker_pool.h"

#include <algorithm>
#include <utility>

namespace keldra {

std::size_t WorkerPool::default_size() noexcept {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(std::size_t threads) {
  threads = std::max<std::size_t>(1, threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::submit(Job job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;  // dropped unrun, after the lock is let go
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The queue can only be empty here once stopping_ is set, so jobs still queued at shutdown
      // are run before the thread returns.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job answers for its own failures; the thread carries on.
    }
  }
}

}  // namespace keldra
