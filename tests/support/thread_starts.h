#pragma once

namespace keldra::test {

// Watches the threads the program starts, through pthread_create, which
// thread_starts.cc replaces in any test program built with it. While one
// lives, every start is counted, and, when it refuses them, fails as it
// does when the system has no thread to give (EAGAIN).
class ThreadStarts {
 public:
  explicit ThreadStarts(bool refuse = false) noexcept;
  ~ThreadStarts();
  ThreadStarts(const ThreadStarts&) = delete;
  ThreadStarts& operator=(const ThreadStarts&) = delete;

  // Starts asked for since this was made, refused ones included.
  int asked() const noexcept;
};

}  // namespace keldra::test
