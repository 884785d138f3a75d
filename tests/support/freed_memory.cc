/*
 * Replaces the global operator new and both operator delete forms so that each block freed while a
 * FreedMemoryWatch is alive is searched for its marker. The marker, switch and count are
 * file-level globals: a second watch replaces the first's, and either destructor stops the search.
 */
#include "support/freed_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::string_view g_marker;
bool g_watching = false;
int g_hits = 0;

void inspect(void* p) noexcept {
  if (!g_watching || p == nullptr) return;
  // The usable size may exceed what was asked for, so slack bytes are searched too.
  if (memmem(p, malloc_usable_size(p), g_marker.data(), g_marker.size()) != nullptr) ++g_hits;
}

}  // namespace

// Kept out of line: inlined into a caller, free() after new looks mismatched
// to the compiler.
[[gnu::noinline]] void* operator new(std::size_t n) {
  // A zero-byte request still gets a distinct non-null block, as operator new requires.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  inspect(p);
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  inspect(p);
  std::free(p);
}

namespace keldra::test {

FreedMemoryWatch::FreedMemoryWatch(std::string_view marker) {
  g_hits = 0;
  g_marker = marker;
  g_watching = !marker.empty();
}

FreedMemoryWatch::~FreedMemoryWatch() { g_watching = false; }

int FreedMemoryWatch::hits() const { return g_hits; }

}  // namespace keldra::test
