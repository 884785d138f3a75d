#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/file.h"

namespace keldra::test {

// A fresh folder under the system temp dir, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Hands out queued bytes, then fails (or falls back to zeros when asked).
class ScriptedRandom : public RandomSource {
 public:
  void push(std::vector<std::uint8_t> bytes) { for (auto b : bytes) queue_.push_back(b); }
  // Queues 16-bit values low byte first, the way the uniform draw reads them.
  void push_u16(std::initializer_list<std::uint16_t> values);
  void fail_after(std::size_t bytes) { fail_after_ = bytes; }
  bool fill(std::span<std::uint8_t> out) noexcept override;

 private:
  std::deque<std::uint8_t> queue_;
  std::size_t fail_after_ = SIZE_MAX;
  std::size_t served_ = 0;
};

// Always fails.
class FailingRandom : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t>) noexcept override { return false; }
};

class FakeClock : public Clock {
 public:
  std::int64_t now = 1'700'000'000;
  std::int64_t mono_ms = 1'000;
  std::int64_t unix_seconds() noexcept override { return now; }
  std::int64_t monotonic_ms() noexcept override { return mono_ms; }
};

// Fails one chosen system call of the file layer: the `nth` call (0-based)
// of `op`, with `err` as errno. Counts every call so tests can enumerate.
class FaultyFileOps : public FileOps {
 public:
  // Every kind of rename counts as Rename.
  enum class Op { Open, Read, Write, Fstat, Unlink, Fsync, Close, Rename };
  void fail(Op op, int nth, int err = EIO) {
    op_ = op;
    nth_ = nth;
    err_ = err;
  }
  int calls(Op op) const { return counts_[static_cast<int>(op)]; }

  int open(const char* path, int flags, mode_t mode) noexcept override;
  ssize_t read(int fd, void* buf, std::size_t n) noexcept override;
  ssize_t write(int fd, const void* buf, std::size_t n) noexcept override;
  int fstat(int fd, struct stat* st) noexcept override;
  int unlink(const char* path) noexcept override;
  int fsync(int fd) noexcept override;
  int close(int fd) noexcept override;
  int rename(const char* from, const char* to) noexcept override;
  int rename_noreplace(const char* from, const char* to) noexcept override;
  int rename_exchange(const char* a, const char* b) noexcept override;

 private:
  bool trip(Op op);
  Op op_ = Op::Open;
  int nth_ = -1;
  int err_ = EIO;
  int counts_[8] = {};
};

// Runs `work` on a thread of its own and waits up to 30 s for it: its
// result, or nothing when it was still running then. Work blocked on the
// FIFO at `fifo` (opening it for writing) is then let go by opening and
// draining the FIFO's other end, so a test fails instead of hanging.
std::optional<bool> finishes_in_time(std::function<bool()> work, const std::filesystem::path& fifo);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view content);

}  // namespace keldra::test
