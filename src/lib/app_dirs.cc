/*
 * Finds the per-user data folder from the environment, falling back on the home folder in the
 * password database, and appends the application identifier, trying once to create that folder
 * before returning its path.
 */
#include "lib/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/file.h"

namespace keldra {
namespace {

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A nonzero return, including the one for a buffer too small for the entry, or no entry for this
  // user gives no home at all.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(pw.pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> AppDirs::data_home() const {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::optional<std::filesystem::path> app_data_dir(const AppDirs& dirs) {
  auto base = dirs.data_home();
  // An empty base is refused because joining the identifier onto it would give a path relative to
  // the working directory.
  if (!base || base->empty()) return std::nullopt;
  auto dir = *base / kAppIdentifier;
  (void)make_dirs(dir, 0700);
  return dir;
}

}  // namespace keldra
