#include "base/file_stamp.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "base/env.h"
#include "base/file.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

std::string utc_stamp(std::int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return "0";
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(text, n);
}

// Puts the file at `path` aside under the first free name of
// "<place>.replaced-<UTC time>", "…-2", "…-3"…: `put(name)` returns 0, or
// errno, EEXIST when the name is taken.
template <class Put>
std::expected<fs::path, int> put_aside(const fs::path& place, std::int64_t now, Put put) {
  const std::string base = place.string() + ".replaced-" + utc_stamp(now);
  for (int n = 1; n <= 99; ++n) {
    fs::path name = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    const int err = put(name);
    if (err == EEXIST) continue;
    if (err != 0) return std::unexpected(err);
    if (place.has_parent_path()) (void)sync_dir(place.parent_path());
    return name;
  }
  return std::unexpected(EEXIST);
}

// The digest of the file at `path` when it holds `size` bytes.
std::optional<FileDigest> digest_file(const fs::path& path, off_t size) noexcept {
  const int fd = file_ops().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  DigestBuilder digest;
  std::uint8_t chunk[65536];
  off_t total = 0;
  ssize_t n;
  while ((n = file_ops().read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    digest.add(std::span(chunk, static_cast<std::size_t>(n)));
    total += n;
  }
  file_ops().close(fd);
  if (n != 0 || total != size) return std::nullopt;
  return digest.finish();
}

// The digests only ever compare files within this process, so they are
// keyed by a secret drawn at its start: nobody outside can make a file
// that passes for ours. (Nor would it gain them anything: a file taken for
// ours is removed, and whoever can put files here can remove ours.) The
// hash is not a cryptographic one; it is one that costs next to nothing
// beside a save's writing, where a cryptographic one would cost a fifth of
// the save of a large vault.
std::span<const std::uint8_t> digest_secret() {
  static const std::array<std::uint8_t, XXH3_SECRET_DEFAULT_SIZE> secret = [] {
    // Zeros without randomness: the same digests, only foreseeable.
    std::array<std::uint8_t, 32> seed{};
    (void)system_random().fill(seed);
    std::array<std::uint8_t, XXH3_SECRET_DEFAULT_SIZE> s{};
    XXH3_generateSecret(s.data(), s.size(), seed.data(), seed.size());
    return s;
  }();
  return secret;
}

}  // namespace

FileStamp stamp_of(const struct stat& st) noexcept {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<FileStamp> stamp_file(const fs::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

DigestBuilder::DigestBuilder() noexcept {
  static_assert(sizeof(XXH3_state_t) <= sizeof state_ && alignof(XXH3_state_t) <= alignof(DigestBuilder));
  XXH3_INITSTATE(state());
  const std::span<const std::uint8_t> secret = digest_secret();
  XXH3_128bits_reset_withSecret(state(), secret.data(), secret.size());
}

XXH3_state_s* DigestBuilder::state() noexcept { return reinterpret_cast<XXH3_state_s*>(state_); }

void DigestBuilder::add(std::span<const std::uint8_t> piece) noexcept {
  XXH3_128bits_update(state(), piece.data(), piece.size());
}

FileDigest DigestBuilder::finish() noexcept {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state()));
  FileDigest out;
  std::memcpy(out.data(), canonical.digest, out.size());
  return out;
}

FileDigest digest_of(std::span<const std::uint8_t> bytes) noexcept {
  DigestBuilder digest;
  digest.add(bytes);
  return digest.finish();
}

bool holds_known(const fs::path& path, const KnownFile& known) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (stamp_of(st) == known.stamp) return true;
  // Only a file of the same length can hold the same bytes.
  return st.st_size == known.stamp.size && digest_file(path, st.st_size) == known.digest;
}

std::expected<fs::path, int> keep_replaced(const fs::path& path, std::int64_t now) {
  return put_aside(path, now, [&](const fs::path& name) {
    if (file_ops().link(path.c_str(), name.c_str()) == 0) return 0;
    // Whatever kept the file system from naming it twice (FAT, network
    // shares, user-space file systems each say so differently), a copy
    // will do; a name that is taken is taken for the copy too.
    if (errno == EEXIST) return EEXIST;
    auto copied = copy_file_atomic(path, name, {.replace = false});
    return copied ? 0 : copied.error();
  });
}

std::expected<void, int> settle_aside(const fs::path& aside, const fs::path& place, const KnownFile& known,
                                      std::int64_t now) {
  if (holds_known(aside, known)) {
    if (file_ops().unlink(aside.c_str()) != 0) return std::unexpected(errno);
    return {};
  }
  auto kept = put_aside(place, now, [&](const fs::path& name) {
    if (auto moved = rename_no_replace(aside, name); !moved) return moved.error();
    return 0;
  });
  if (!kept) return std::unexpected(kept.error());
  return {};
}

}  // namespace keldra
