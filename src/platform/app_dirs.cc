#include "platform/app_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/file.h"

namespace keldra {

namespace {

// Relative values of the XDG variables are invalid and ignored.
std::expected<std::filesystem::path, int> xdg_or_home(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v != nullptr && v[0] == '/') return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') return std::unexpected(ENOENT);
    home = pw->pw_dir;
  }
  return std::filesystem::path(home) / fallback;
}

}  // namespace

std::expected<std::filesystem::path, int> app_data_dir() {
  auto base = xdg_or_home("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  std::filesystem::path dir = *base / "com.dalbek.keldra";
  if (auto made = make_dirs(dir, 0700); !made) return std::unexpected(made.error());
  // An existing folder may have been made with looser rights.
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(errno);
  return dir;
}

std::expected<std::filesystem::path, int> user_config_dir() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

std::expected<std::filesystem::path, int> runtime_dir() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (v != nullptr && v[0] == '/') return std::filesystem::path(v);
  return app_data_dir();
}

}  // namespace keldra
