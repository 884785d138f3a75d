#include "support/thread_starts.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> g_asked{0};
std::atomic<bool> g_refuse{false};

}  // namespace

// Every thread of the program, std::thread's included, starts here; the
// real call is the next one along the library search order (the C
// library's, or a sanitizer's that wraps it).
extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*start)(void*), void* __restrict arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  g_asked.fetch_add(1, std::memory_order_relaxed);
  if (g_refuse.load(std::memory_order_relaxed) || real == nullptr) return EAGAIN;
  return real(thread, attr, start, arg);
}

namespace keldra::test {

ThreadStarts::ThreadStarts(bool refuse) noexcept {
  g_asked.store(0, std::memory_order_relaxed);
  g_refuse.store(refuse, std::memory_order_relaxed);
}

ThreadStarts::~ThreadStarts() { g_refuse.store(false, std::memory_order_relaxed); }

int ThreadStarts::asked() const noexcept { return g_asked.load(std::memory_order_relaxed); }

}  // namespace keldra::test
