/*
 * Runs submitted jobs on a fixed set of threads that share one mutex-guarded FIFO queue; each
 * thread waits on the condition variable, takes the front job and runs it.
 */
#include "platform/worker_pool.h"

namespace keldra {

WorkerPool::WorkerPool(unsigned threads) {
  // With zero threads, queued jobs would never run, so at least one is started.
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::run() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      // A thread exits only once stop_ is set and the queue is empty, so jobs queued before
      // destruction still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs with the lock released, so other threads can take jobs and submit can queue
    // meanwhile.
    job();
  }
}

}  // namespace keldra
