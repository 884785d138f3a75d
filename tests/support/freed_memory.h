#pragma once

#include <string_view>

namespace keldra::test {

// Looks into every heap block released through operator delete while it is
// alive and counts those that still hold `marker` (any bytes, NULs
// included), so a test can tell whether a secret was wiped before its
// buffer went. A program that uses it links freed_memory.cc, which replaces
// the global allocation functions, so it is a test program of its own.
class FreedMemoryWatch {
 public:
  explicit FreedMemoryWatch(std::string_view marker);
  ~FreedMemoryWatch();
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;
  int hits() const;
};

}  // namespace keldra::test
