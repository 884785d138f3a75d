/*
 * Supplies the real randomness and clocks behind RandomSource and Clock, plus the process-wide
 * overrides. random_source and clock_source read an atomic pointer and fall back to function-local
 * system instances. The Scoped classes exchange their object in and store the previous pointer
 * back on destruction, so nested swaps must end in reverse order.
 */
#include "base/env.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace keldra {
namespace {

class GetrandomSource final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) noexcept override {
    std::size_t done = 0;
    while (done < out.size()) {
      // getrandom may fill only part of the request, so the loop resumes at done and retries after
      // EINTR.
      ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

class SystemClock final : public Clock {
 public:
  std::int64_t unix_seconds() noexcept override {
    timespec ts{};
    // A failed read and a time before 1970 both give 0.
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec);
  }
  std::int64_t monotonic_ms() noexcept override {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds are folded into milliseconds: 2 s and 500000000 ns give 2500.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
};

std::atomic<RandomSource*> g_random{nullptr};
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

RandomSource& system_random() noexcept {
  static GetrandomSource source;
  return source;
}

Clock& system_clock() noexcept {
  static SystemClock clock;
  return clock;
}

RandomSource& random_source() noexcept {
  RandomSource* r = g_random.load(std::memory_order_acquire);
  return r != nullptr ? *r : system_random();
}

Clock& clock_source() noexcept {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c != nullptr ? *c : system_clock();
}

ScopedRandomSource::ScopedRandomSource(RandomSource& r) noexcept
    : previous_(g_random.exchange(&r, std::memory_order_acq_rel)) {}
ScopedRandomSource::~ScopedRandomSource() { g_random.store(previous_, std::memory_order_release); }

ScopedClock::ScopedClock(Clock& c) noexcept : previous_(g_clock.exchange(&c, std::memory_order_acq_rel)) {}
ScopedClock::~ScopedClock() { g_clock.store(previous_, std::memory_order_release); }

}  // namespace keldra
