#pragma once

// Ratios of paired measurements taken in one run. Each round times both
// sides back to back, the side that goes first alternating, so a burst of
// load elsewhere on the machine weighs on both alike; the spread of the
// per-round ratios is printed with their median.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace keldra::bench {

inline constexpr int kMinRounds = 5;

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Wall time of `fn()` in milliseconds.
template <class Fn>
double time_ms(Fn&& fn) {
  const auto t0 = Clock::now();
  fn();
  return ms_since(t0);
}

class Ratios {
 public:
  // One round: the measured side and its reference, both in the same unit.
  void add(double measured, double reference) {
    if (reference <= 0) return;
    ratios_.push_back(measured / reference);
    measured_.push_back(measured);
    reference_.push_back(reference);
  }
  std::size_t rounds() const { return ratios_.size(); }

  // "label: min / median / max ratio over N rounds (medians: a ms / b ms)".
  void print(const char* label, const char* target) const {
    if (ratios_.empty()) {
      std::printf("%s: no rounds\n", label);
      return;
    }
    std::printf("%s: %.3fx / %.3fx / %.3fx (min / median / max of %zu rounds; medians %.2f ms / %.2f ms)%s%s\n", label,
                min_of(ratios_), median_of(ratios_), max_of(ratios_), ratios_.size(), median_of(measured_),
                median_of(reference_), *target != '\0' ? "; target " : "", target);
  }

 private:
  static double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
  static double max_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
  static double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  std::vector<double> ratios_, measured_, reference_;
};

// Runs `measured()` and `reference()` once each, in the order the round's
// parity picks, and returns their times (measured, reference) in ms.
template <class A, class B>
std::pair<double, double> paired_round(int round, A&& measured, B&& reference) {
  double a = 0, b = 0;
  if (round % 2 == 0) {
    a = time_ms(measured);
    b = time_ms(reference);
  } else {
    b = time_ms(reference);
    a = time_ms(measured);
  }
  return {a, b};
}

// The floor of any durable save: one write and one fsync of `content` to a
// file of its own.
inline bool plain_write_fsync(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::size_t done = 0;
  while (fd >= 0 && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = fd >= 0 && done == content.size() && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// Ends the program when a measured call failed: its time would mean nothing.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s failed\n", what);
  std::exit(1);
}

}  // namespace keldra::bench
