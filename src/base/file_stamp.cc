#include "base/file_stamp.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <new>
#include <string>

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

// Puts a file aside under the first free name of "<place>.replaced-<UTC
// time>", "…-2", "…-3"…: `put(name)` returns 0, or errno, EEXIST when the
// name is taken.
template <class Put>
std::expected<fs::path, int> put_aside(const fs::path& place, std::int64_t now, Put put) {
  auto name = take_free_name(place.string() + ".replaced-" + utc_stamp(now), put);
  if (name && place.has_parent_path()) (void)sync_dir(place.parent_path());
  return name;
}

// The digest of the file at `path` when it holds `size` bytes.
std::optional<FileDigest> digest_file(const fs::path& path, off_t size) {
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
// the save of a large vault. Without a secret the digests are still made,
// foreseeable, and no file is taken for ours by them.
struct DigestKey {
  std::array<std::uint8_t, 192> secret{};
  bool drawn = false;
};
static_assert(std::tuple_size_v<decltype(DigestKey::secret)> >= XXH3_SECRET_SIZE_MIN);

const DigestKey& digest_key() {
  static const DigestKey key = [] {
    DigestKey k;
    k.drawn = system_random().fill(k.secret);
    return k;
  }();
  return key;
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

DigestBuilder::DigestBuilder() : state_(XXH3_createState()) {
  if (state_ == nullptr) throw std::bad_alloc();
  const DigestKey& key = digest_key();
  XXH3_128bits_reset_withSecret(state_, key.secret.data(), key.secret.size());
}

DigestBuilder::~DigestBuilder() { XXH3_freeState(state_); }

void DigestBuilder::add(std::span<const std::uint8_t> piece) noexcept {
  XXH3_128bits_update(state_, piece.data(), piece.size());
}

FileDigest DigestBuilder::finish() noexcept {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_));
  FileDigest out;
  std::memcpy(out.data(), canonical.digest, out.size());
  return out;
}

FileDigest digest_of(std::span<const std::uint8_t> bytes) {
  DigestBuilder digest;
  digest.add(bytes);
  return digest.finish();
}

bool holds_known(const fs::path& path, const KnownFile& known) {
  if (!digest_key().drawn) return false;
  struct stat st {};
  // Only a file of the same length can hold the same bytes.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != known.stamp.size) return false;
  return digest_file(path, st.st_size) == known.digest;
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

std::expected<void, int> settle_aside(const fs::path& aside, const fs::path& place, const KnownFile* known,
                                      std::int64_t now) {
  struct stat st {};
  if (::lstat(aside.c_str(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  // A link, FIFO or socket holds nobody's bytes: removing the name loses
  // nothing (a link's file stays where it is).
  const bool holds_data = S_ISREG(st.st_mode);
  if (!holds_data || (known != nullptr && holds_known(aside, *known))) {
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

std::expected<void, int> retire_known(const fs::path& place, const KnownFile& known) {
  auto aside = take_free_name(place.string() + ".old-" + std::to_string(::getpid()), [&](const fs::path& name) {
    if (auto moved = rename_no_replace(place, name); !moved) return moved.error();
    return 0;
  });
  if (!aside) return std::unexpected(aside.error());
  auto settled = settle_aside(*aside, place, &known, now_unix());
  if (!settled) (void)rename_no_replace(*aside, place);
  return settled;
}

}  // namespace keldra
