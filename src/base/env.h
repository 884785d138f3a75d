#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace keldra {

// The program's source of cryptographic randomness. The real one reads
// getrandom(2); tests put in exact bytes. A failure is reported, never
// papered over with a weaker source.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` completely, or returns false.
  [[nodiscard]] virtual bool fill(std::span<std::uint8_t> out) noexcept = 0;
};

// Wall clock (whole Unix seconds, 0 before 1970) and a monotonic clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t unix_seconds() noexcept = 0;
  // Milliseconds since an arbitrary fixed point; never goes back.
  virtual std::int64_t monotonic_ms() noexcept = 0;
};

// An environment variable that holds an absolute path; nothing otherwise
// (a relative value is ignored).
std::optional<std::filesystem::path> absolute_env(const char* name);

RandomSource& system_random() noexcept;
Clock& system_clock() noexcept;

// The sources in force: the system ones unless a test swapped them.
RandomSource& random_source() noexcept;
Clock& clock_source() noexcept;

// Shorthands.
[[nodiscard]] inline bool random_fill(std::span<std::uint8_t> out) noexcept { return random_source().fill(out); }
inline std::int64_t now_unix() noexcept { return clock_source().unix_seconds(); }
inline std::int64_t now_monotonic_ms() noexcept { return clock_source().monotonic_ms(); }

// Swaps a source for the lifetime of the object (tests only; not thread-safe
// against concurrent swaps, fine against concurrent use).
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource& r) noexcept;
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource* previous_;
};

class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) noexcept;
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace keldra
