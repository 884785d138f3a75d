// Its own program: it counts the heap through the global allocation functions.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "vault/csv_import.h"

namespace {
bool g_counting = false;
std::size_t g_allocations = 0;
std::ptrdiff_t g_live = 0;  // since counting began; blocks older than that may take it below zero
std::ptrdiff_t g_peak = 0;

void count(void* p, int sign) noexcept {
  if (!g_counting || p == nullptr) return;
  g_live += sign * static_cast<std::ptrdiff_t>(malloc_usable_size(p));
  if (sign > 0) ++g_allocations;
  g_peak = std::max(g_peak, g_live);
}
}  // namespace

// Kept out of line: inlined into a caller, free() after new looks mismatched
// to the compiler.
[[gnu::noinline]] void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  count(p, 1);
  return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  count(p, -1);
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  count(p, -1);
  std::free(p);
}

namespace keldra {
namespace {

std::string repeated(std::string_view unit, std::size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

struct HeapUse {
  std::size_t allocations = 0;
  std::ptrdiff_t peak = 0;
};

// What importing `text` asks of the heap, its result included.
HeapUse import_heap_use(const std::string& text, std::size_t& entries) {
  g_allocations = 0;
  g_live = 0;
  g_peak = 0;
  g_counting = true;
  {
    auto got = csv_entries(as_bytes(text));
    entries = got ? got->size() : 0;
  }
  g_counting = false;
  return {g_allocations, g_peak};
}

// A record of any length costs the reader no memory per cell: cells are
// read where they stand, and header names are lower-cased in batches.
TEST(CsvMemory, NothingPerCell) {
  constexpr std::size_t kCells = 1 << 17;
  struct Case {
    const char* what;
    std::string text;
    std::size_t entries;
  };
  const Case cases[] = {
      {"a header of commas", "name" + std::string(kCells, ','), 0},
      {"a row of short cells", "name\n" + repeated("a,", kCells), 1},
      {"a row of quoted cells with doubled quotes", "name\n" + repeated("\"\"\"\",", kCells), 1},
      {"a header of short non-ASCII cells", "name," + repeated("\xC3\xA9,", kCells) + "\nx\n", 1},
  };
  for (const Case& c : cases) {
    std::size_t entries = 0;
    const HeapUse use = import_heap_use(c.text, entries);
    EXPECT_EQ(entries, c.entries) << c.what;
    EXPECT_LT(use.allocations, kCells / 1000) << c.what;
    EXPECT_LE(use.peak, static_cast<std::ptrdiff_t>(2 * c.text.size())) << c.what;
  }
}

}  // namespace
}  // namespace keldra
