#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace keldra {

// A fixed set of threads taking jobs from one queue. Jobs run in no
// particular order against each other; submit never waits for one.
class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit WorkerPool(std::size_t threads = default_size());
  // Runs what is still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job. After shutdown has begun the job is dropped unrun.
  void submit(Job job);

  std::size_t size() const noexcept { return threads_.size(); }

  // One thread per core, and at least 4: a key derivation may hold a
  // thread for a second, and the page's cheap calls must not queue behind
  // it.
  static std::size_t default_size() noexcept;

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace keldra
