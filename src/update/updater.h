#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/install.h"
#include "update/semver.h"
#include "update/update_config.h"

namespace keldra {

// Everything the updater is run with. The defaults are the compiled-in
// settings and the real system; tests point it at their own server, key,
// certificate authority and launcher.
struct UpdaterSettings {
  std::string endpoint{kUpdaterEndpoint};
  std::string pubkey{kUpdaterPubkey};
  std::string current_version{kAppVersion};
  std::string ca_file;                 // "" = the system certificate store
  std::filesystem::path temp_root;     // "" = package_root(): $XDG_RUNTIME_DIR or our own 0700 folder
  std::optional<ProcessImage> process; // unset = this process, as started
  UpdateLauncher* launcher = nullptr;  // null = the real one
  std::uint64_t max_manifest_bytes = 1 << 20;
  std::uint64_t max_package_bytes = std::uint64_t{256} << 20;
  long connect_timeout_s = 15;
  long low_speed_bytes = 64;  // abort below this many bytes per second…
  long low_speed_time_s = 30; // …for this long
  long manifest_timeout_s = 60;      // the whole manifest request
  long package_timeout_s = 15 * 60;  // the whole package download
};

// A newer release, as check_update describes it.
struct UpdateInfo {
  std::string version;  // canonical, without a leading "v"
  std::string notes;
};

// Compact JSON {"version": …, "notes": …}, members in that order.
std::string to_json(const UpdateInfo& info);

// A newer release found by the check.
struct Release {
  SemVer version;
  std::string notes;
  std::string url;
  std::string signature;
};

enum class UpdateError : std::uint8_t {
  Settings,   // the settings do not make an updater (bad version, key or address)
  Request,    // the manifest request failed or answered outside 200-299
  Manifest,   // the body is no valid manifest
  NoEntry,    // a newer release has no package for this build
  Download,   // the package request failed or answered outside 200-299
  Signature,  // the signature is unreadable, by another key, or wrong
  Package,    // not a Debian package that dpkg-deb reads, nor a ZIP archive holding one
  Mismatch,   // not the release offered: another program's package, another
              // version, not newer than this one, or a signed comment that
              // names another file or version
  Write,      // the package could not be written to its private folder
  Launch,     // the install step could not be started
};

// "e.updateCheck" for the failures of building the updater and of the check,
// "e.updateInstall" for the rest.
std::string_view update_error_code(UpdateError e);

// The manifest address with its placeholders ({{current_version}},
// {{target}}, {{arch}}, {{bundle_type}}, plain or percent-encoded) filled in.
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version);

// Asks the manifest address; nothing newer gives nullopt.
std::expected<std::optional<Release>, UpdateError> check_release(const UpdaterSettings& settings);

// Downloads the release's package and verifies its signature with the
// configured key, and that a file or version named in the signed comment is
// the release's; the bytes only come back verified.
std::expected<std::vector<std::uint8_t>, UpdateError> download_release(const UpdaterSettings& settings,
                                                                       const Release& release);

// Writes the verified download's Debian package to a private folder and,
// when its own name and version make it this program's package of the
// release's version, newer than the running one, starts the install step
// and ends the process. Returns only on failure, with the folder removed (or
// when a test launcher does not end the process).
std::expected<void, UpdateError> install_release(const UpdaterSettings& settings, const Release& release,
                                                 std::span<const std::uint8_t> verified);

// The two page commands. check_update: a newer release's description, or
// nullopt; fails with "e.updateCheck". install_update: checks again,
// downloads, verifies and installs; fails with "e.updateCheck",
// "e.updateNone" or "e.updateInstall", and on success the process ends.
std::expected<std::optional<UpdateInfo>, std::string> check_update(const UpdaterSettings& settings);
std::expected<void, std::string> install_update(const UpdaterSettings& settings);

}  // namespace keldra
