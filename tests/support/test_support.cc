/*
 * Test helpers. TempDir makes a private folder and removes it with everything in it.
 * ScriptedRandom serves bytes from a queue and can refuse once a byte budget is spent.
 * FaultyFileOps counts every file-layer call by kind and fails only the chosen ordinal of one
 * kind. finishes_in_time runs work on its own thread, waits up to 30 s, and frees a writer stuck
 * on a FIFO so the test ends.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace keldra::test {

TempDir::TempDir() {
  // mkdtemp replaces the six trailing X's in place, so it needs the string's own writable buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "keldra-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  // Throwing here means no TempDir ever exists without a folder, and no destructor runs for it.
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; whatever cannot be removed stays
  // behind.
  std::filesystem::remove_all(path_, ec);
}

void ScriptedRandom::push_u16(std::initializer_list<std::uint16_t> values) {
  for (auto v : values) {
    // Little-endian order: push_u16({0x1234}) queues 0x34 and then 0x12.
    queue_.push_back(static_cast<std::uint8_t>(v & 0xff));
    queue_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}

bool ScriptedRandom::fill(std::span<std::uint8_t> out) noexcept {
  // Both checks come before any byte is popped, so a refused fill consumes nothing and leaves
  // `out` untouched. With fail_after(4) and 2 bytes already served, a 3-byte request gives 5 > 4
  // and is refused. Only successful fills add to served_.
  if (served_ + out.size() > fail_after_ || out.size() > queue_.size()) return false;
  for (auto& b : out) {
    b = queue_.front();
    queue_.pop_front();
  }
  served_ += out.size();
  return true;
}

bool FaultyFileOps::trip(Op op) {
  int& c = counts_[static_cast<int>(op)];
  // `c` is the count before this call, so nth is 0-based. With nth_ at its default of -1, no count
  // ever matches, and calls are only counted.
  bool hit = (op == op_ && c == nth_);
  ++c;
  // The real call is skipped on a hit, so errno comes from err_ alone.
  if (hit) errno = err_;
  return hit;
}

int FaultyFileOps::open(const char* path, int flags, mode_t mode) noexcept {
  return trip(Op::Open) ? -1 : FileOps::open(path, flags, mode);
}
ssize_t FaultyFileOps::read(int fd, void* buf, std::size_t n) noexcept {
  return trip(Op::Read) ? -1 : FileOps::read(fd, buf, n);
}
ssize_t FaultyFileOps::write(int fd, const void* buf, std::size_t n) noexcept {
  return trip(Op::Write) ? -1 : FileOps::write(fd, buf, n);
}
int FaultyFileOps::fstat(int fd, struct stat* st) noexcept { return trip(Op::Fstat) ? -1 : FileOps::fstat(fd, st); }
int FaultyFileOps::unlink(const char* path) noexcept { return trip(Op::Unlink) ? -1 : FileOps::unlink(path); }
int FaultyFileOps::fsync(int fd) noexcept { return trip(Op::Fsync) ? -1 : FileOps::fsync(fd); }
int FaultyFileOps::close(int fd) noexcept {
  // The descriptor is released either way, like the real close on EIO.
  if (trip(Op::Close)) {
    FileOps::close(fd);
    // Set after the real close, which may overwrite errno itself.
    errno = err_;
    return -1;
  }
  return FileOps::close(fd);
}
int FaultyFileOps::rename(const char* from, const char* to) noexcept {
  return trip(Op::Rename) ? -1 : FileOps::rename(from, to);
}
int FaultyFileOps::rename_noreplace(const char* from, const char* to) noexcept {
  // All three rename kinds share one counter, so nth counts across them in call order.
  return trip(Op::Rename) ? -1 : FileOps::rename_noreplace(from, to);
}
int FaultyFileOps::rename_exchange(const char* a, const char* b) noexcept {
  return trip(Op::Rename) ? -1 : FileOps::rename_exchange(a, b);
}

std::optional<bool> finishes_in_time(std::function<bool()> work, const std::filesystem::path& fifo) {
  std::packaged_task<bool()> task(std::move(work));
  std::future<bool> done = task.get_future();
  std::thread runner(std::move(task));
  const bool in_time = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!in_time) {
    // Opening the read end with O_NONBLOCK does not wait for a writer. It lets a writer blocked in
    // its own open proceed, and draining keeps its writes from blocking on a full pipe.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char buf[4096];
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      if (fd >= 0 && ::read(fd, buf, sizeof buf) < 0) continue;  // nothing written yet
    }
    if (fd >= 0) ::close(fd);
  }
  // The thread must be joined before `runner` is destroyed, or std::terminate is called.
  runner.join();
  const bool result = done.get();
  // A late result is still collected but dropped: nullopt reports the overrun even when the work
  // succeeded.
  return in_time ? std::optional<bool>(result) : std::nullopt;
}

std::string read_file(const std::filesystem::path& p) {
  // If the file cannot be opened, nothing is inserted and the result is an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, std::string_view content) {
  // trunc lets shorter content replace all of a longer file; binary keeps bytes as given.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace keldra::test
