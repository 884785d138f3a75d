#include "base/file_stamp.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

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

// A second name for the file (links followed); EEXIST when `to` is taken.
int link_to(const fs::path& from, const fs::path& to) noexcept {
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

std::optional<FileStamp> stamp_file(const fs::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::expected<fs::path, int> keep_replaced(const fs::path& path, std::int64_t now) {
  const std::string base = path.string() + ".replaced-" + utc_stamp(now);
  for (int n = 1; n <= 99; ++n) {
    fs::path name = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    int err = link_to(path, name);
    if (err == EPERM || err == EXDEV || err == EOPNOTSUPP || err == EMLINK) {
      // File systems without a second name for a file (FAT, some network
      // shares) get a copy.
      auto copied = copy_file_atomic(path, name, {.replace = false});
      err = copied ? 0 : copied.error();
    }
    if (err == EEXIST) continue;
    if (err != 0) return std::unexpected(err);
    if (path.has_parent_path()) (void)sync_dir(path.parent_path());
    return name;
  }
  return std::unexpected(EEXIST);
}

std::expected<void, int> keep_if_replaced(const fs::path& target, std::optional<FileStamp>& known, std::int64_t now) {
  if (!known) return {};
  const std::optional<FileStamp> there = stamp_file(target);
  if (!there || *there == *known) return {};
  if (auto kept = keep_replaced(target, now); !kept) return std::unexpected(kept.error());
  known = there;
  return {};
}

}  // namespace keldra
