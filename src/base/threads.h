#pragma once

#include <future>
#include <system_error>
#include <thread>
#include <utility>

namespace keldra {

// Runs `work` on a thread of its own when `threaded`; otherwise, or when no
// thread can be started, here and now (the thread returned is then empty).
template <class Work>
std::jthread start_or_run(bool threaded, Work work) {
  if (threaded) {
    try {
      return std::jthread(std::move(work));
    } catch (const std::system_error&) {
    }
  }
  work();
  return {};
}

// Runs `work` on a thread of its own, or, when none can be started, once
// its result is asked for.
template <class Work>
auto run_aside(Work work) {
  try {
    return std::async(std::launch::async, std::move(work));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(work));
  }
}

}  // namespace keldra
