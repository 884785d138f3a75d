/*
 * Finds the per-user config and runtime folders from the XDG environment variables, taking only
 * absolute values and using the password database as the last source for the home folder.
 */
#include "platform/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace keldra {

std::expected<std::filesystem::path, int> user_config_dir() {
  // Relative values of the XDG variables are invalid and ignored.
  const char* v = std::getenv("XDG_CONFIG_HOME");
  if (v != nullptr && v[0] == '/') return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  // An unset or relative HOME falls back to the passwd entry; e.g. XDG_CONFIG_HOME=cfg and
  // HOME=/home/u give /home/u/.config.
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') return std::unexpected(ENOENT);
    home = pw->pw_dir;
  }
  return std::filesystem::path(home) / ".config";
}

std::filesystem::path runtime_dir(const std::filesystem::path& fallback) {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  // A relative value such as run/x is ignored like an unset one.
  if (v != nullptr && v[0] == '/') return std::filesystem::path(v);
  return fallback;
}

}  // namespace keldra
