// The vault file as read from disk: the version peek, both versions, opening
// a version-2 file with a known key, and the level and recovery look-ups that
// read damaged files without unlocking.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "vault/vault_file.h"

namespace {

// One in-memory file, rewritten for every input, for the readers that take
// a path.
const std::string& memory_file() {
  static const std::string path = [] {
    const int fd = memfd_create("vault", 0);
    keldra::fuzz::check(fd >= 0, "memfd_create");
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void put_file(const std::uint8_t* data, std::size_t size) {
  const int fd = std::stoi(memory_file().substr(14));
  keldra::fuzz::check(ftruncate(fd, 0) == 0, "ftruncate");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    keldra::fuzz::check(n > 0, "pwrite");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  const auto bytes = fuzz::input(data, size);
  (void)parse_peek(bytes);
  (void)is_vault_file(bytes);
  if (auto v1 = parse_vault_file_v1(bytes); !v1) (void)v1.error().message();
  if (auto v2 = parse_vault_file_v2(bytes)) {
    SecretBytes key{std::span<const std::uint8_t>(fuzz::kSeedKey)};
    (void)open_v2(*v2, std::move(key));
  } else {
    (void)v2.error().message();
  }
  put_file(data, size);
  (void)read_level(memory_file());
  (void)file_has_recovery(memory_file());
  return 0;
}
