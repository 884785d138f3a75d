#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace keldra {

// Overwrites `size` bytes at `data` with zeros in a way the optimiser keeps.
void secure_wipe(void* data, std::size_t size) noexcept;

// Turns core dumps off for the whole process (RLIMIT_CORE soft and hard
// limits to 0), so that a crash writes no image of memory holding secrets.
// The process stays dumpable on purpose: PR_SET_DUMPABLE would also hide
// /proc/<pid>/exe, which the relay reads to check the server. Called first
// thing at start; false when the limit could not be set.
bool disable_core_dumps() noexcept;

// What WipingAllocator<T>::deallocate does for a block of `bytes` bytes of
// a one-byte T (nothing for a null `block`), out of line: the destructors
// of SecretBuffer, which are everywhere, call it.
void wiping_free(void* block, std::size_t bytes) noexcept;

// Allocator that wipes every block it hands back, so a container's old
// buffer is cleared when it grows and its last buffer when it dies.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

}  // namespace keldra
