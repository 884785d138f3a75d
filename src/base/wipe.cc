#include "base/wipe.h"

#include <sodium.h>
#include <sys/resource.h>

#include "base/secret.h"

namespace keldra {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

void wiping_free(void* block, std::size_t bytes) noexcept {
  if (block != nullptr) WipingAllocator<unsigned char>{}.deallocate(static_cast<unsigned char*>(block), bytes);
}

bool disable_core_dumps() noexcept {
  const struct rlimit none{0, 0};
  return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

void wipe_string(std::string& s) noexcept {
  // capacity() excludes the terminator; the in-object buffer is covered too
  // because data() points into it when the string is short.
  secure_wipe(s.data(), s.capacity());
  s.clear();
}

void wipe_bytes(std::vector<std::uint8_t>& v) noexcept {
  secure_wipe(v.data(), v.capacity());
  v.clear();
}

}  // namespace keldra
