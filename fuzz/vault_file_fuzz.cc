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
  // Unlocking reads a version-2 file its own way (its ciphertext decoded
  // and opened where it stands in the file's bytes); it must fare as the
  // reader and open_v2 do.
  const SecretBytes seed_key{std::span<const std::uint8_t>(fuzz::kSeedKey)};
  auto v2 = parse_vault_file_v2(bytes);
  PendingV2 pending;
  const bool pending_read = pending.read(SecretBytes(bytes)).has_value();
  fuzz::check(pending_read == (v2 && v2->version == 2), "the unlock reader and the version-2 reader disagree");
  if (v2) {
    auto opened = open_v2(*v2, seed_key);
    if (pending_read) {
      auto unlocked = pending.open(seed_key);
      fuzz::check(unlocked.has_value() == opened.has_value(), "unlocking and open_v2 disagree");
      if (opened) {
        auto a = write_vault_data(unlocked->data), b = write_vault_data(opened->data);
        fuzz::check(a && b && *a == *b, "unlocking reads other records");
      } else {
        fuzz::check(unlocked.error() == opened.error(), "unlocking and open_v2 fail differently");
      }
    }
  } else {
    (void)v2.error().message();
  }
  put_file(data, size);
  (void)read_level(memory_file());
  (void)file_has_recovery(memory_file());
  return 0;
}
