#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace keldra {

// Overwrites `size` bytes at `data` with zeros in a way the optimiser keeps.
void secure_wipe(void* data, std::size_t size) noexcept;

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
