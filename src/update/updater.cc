/*
 * Drives update checking and installing. check_release fetches the manifest from the expanded
 * endpoint and picks this platform's entry when the manifest's version is newer. download_release
 * fetches the package and checks its minisign signature and trusted comment. install_release
 * extracts the Debian package, stages it in a private folder, confirms its name and version, and
 * hands it to a launcher before exiting. check_update and install_update run these steps in order
 * and reduce each UpdateError to a short message code, and install_update repeats the check so it
 * installs the release it has just fetched.
 */
#include "update/updater.h"

#include "base/secret.h"
#include "json/writer.h"
#include "update/http.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/package.h"

namespace keldra {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // expanded again.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// The accept type, body cap and total timeout are the only things that differ between the manifest
// and package requests; everything else comes from settings.
HttpOptions http_options(const UpdaterSettings& settings, std::string_view accept, std::uint64_t max_body,
                         long timeout_s) {
  HttpOptions o;
  o.accept = accept;
  o.user_agent = "keldra-updater/" + std::string(kAppVersion);
  o.ca_file = settings.ca_file;
  o.max_body = max_body;
  o.connect_timeout_s = settings.connect_timeout_s;
  o.low_speed_bytes = settings.low_speed_bytes;
  o.low_speed_time_s = settings.low_speed_time_s;
  o.timeout_s = timeout_s;
  return o;
}

// With the shown constants this gives "linux-x86_64-deb" or "linux-x86_64".
std::string platform_key(bool with_bundle) {
  std::string key = std::string(kUpdateTarget) + '-' + std::string(kUpdateArch);
  if (with_bundle) key += '-' + std::string(kUpdateBundle);
  return key;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// A file or a version that the signer named in the trusted comment must be
// the release's: the last segment of its address, its version.
bool comment_agrees(std::string_view comment, const Release& release) {
  // Only fields the signer wrote are checked, so a comment without "file" or "version" passes, and
  // each repeat of a field must agree on its own.
  for (const auto& [key, value] : comment_fields(comment)) {
    if (key == "file" && value != url_file_name(release.url)) return false;
    if (key == "version") {
      // A named version that does not parse counts as disagreement.
      auto named = parse_release_version(value);
      if (!named || *named != release.version) return false;
    }
  }
  return true;
}

// The package is this program's, of the version offered, and newer than
// the running one, to us and to dpkg, which will install it.
bool is_offered(const PackageFields& fields, const Release& release, const SemVer& current,
                std::string_view current_text) {
  // The tests short-circuit, so dpkg runs only after the name and both version tests pass. Our
  // order and dpkg's can disagree, so both must hold.
  auto version = parse_semver(fields.version);
  return fields.name == kPackageName && version && *version == release.version && *version > current &&
         dpkg_orders_above(fields.version, current_text);
}

void remove_folder_of(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing, and nothing reports the failure.
  std::filesystem::remove_all(file.parent_path(), ec);
}

// Writes the package to a fresh private folder and reads back what it says
// it is; anything but the release offered leaves nothing behind.
std::expected<std::filesystem::path, UpdateError> stage_package(const UpdaterSettings& settings,
                                                                const Release& release,
                                                                std::span<const std::uint8_t> package) {
  // The running version is checked before anything is written, so bad settings leave no file
  // behind.
  auto current = parse_semver(settings.current_version);
  if (!current) return std::unexpected(UpdateError::Settings);
  auto root = settings.temp_root.empty() ? package_root() : settings.temp_root;
  if (!root) return std::unexpected(UpdateError::Write);
  auto file = write_private_package(*root, package);
  if (!file) return std::unexpected(UpdateError::Write);

  // The fields are read from the written file because dpkg-deb takes a path.
  auto fields = read_package_fields(*file);
  if (fields && is_offered(*fields, release, *current, settings.current_version)) return *file;
  remove_folder_of(*file);
  // A package whose fields do not read gives Package, and one that reads but is not the offered
  // release gives Mismatch; either way the whole parent folder of the written file is removed.
  return std::unexpected(fields ? UpdateError::Mismatch : UpdateError::Package);
}

}  // namespace

std::string_view update_error_code(UpdateError e) {
  // Errors up to finding the platform entry count as check failures. The rest, and any value
  // outside the enumerators, fall through to the install code.
  switch (e) {
    case UpdateError::Settings:
    case UpdateError::Request:
    case UpdateError::Manifest:
    case UpdateError::NoEntry:
      return "e.updateCheck";
    case UpdateError::Download:
    case UpdateError::Signature:
    case UpdateError::Package:
    case UpdateError::Mismatch:
    case UpdateError::Write:
    case UpdateError::Launch:
      break;
  }
  return "e.updateInstall";
}

std::string to_json(const UpdateInfo& info) {
  std::string out;
  json::PlainWriter w(out);
  w.begin_object();
  w.member("version", info.version);
  w.member("notes", info.notes);
  w.end_object();
  return out;
}

// Each placeholder is replaced both as "{{name}}" and in its percent-encoded form with uppercase
// hex. So "?v={{current_version}}" and "?v=%7B%7Bcurrent_version%7D%7D" both become "?v=" followed
// by the current version.
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version) {
  std::string url(endpoint);
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", current_version}, {"target", kUpdateTarget}, {"arch", kUpdateArch},
      {"bundle_type", kUpdateBundle}};
  for (const auto& [name, value] : values) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return url;
}

std::expected<std::optional<Release>, UpdateError> check_release(const UpdaterSettings& settings) {
  auto current = parse_semver(settings.current_version);
  if (!current) return std::unexpected(UpdateError::Settings);

  auto response = http_get(expand_endpoint(settings.endpoint, settings.current_version),
                           http_options(settings, "application/json", settings.max_manifest_bytes,
                                        settings.manifest_timeout_s));
  if (!response) return std::unexpected(UpdateError::Request);
  // 204 means no update is offered and is not an error; any other status outside 200 to 299 is.
  if (response->status == 204) return std::nullopt;
  if (!is_success(response->status)) return std::unexpected(UpdateError::Request);

  auto manifest = parse_manifest(as_text(response->body));
  if (!manifest) return std::unexpected(UpdateError::Manifest);
  // An equal or older manifest version means no update, not an error.
  if (manifest->version <= *current) return std::nullopt;

  const std::string with_bundle = platform_key(true);
  const std::string without_bundle = platform_key(false);
  // The key with the bundle type is passed before the one without it.
  const PlatformEntry* entry = entry_for(*manifest, {with_bundle, without_bundle});
  if (!entry) return std::unexpected(UpdateError::NoEntry);
  return Release{manifest->version, manifest->notes, entry->url, entry->signature};
}

std::expected<std::vector<std::uint8_t>, UpdateError> download_release(const UpdaterSettings& settings,
                                                                       const Release& release) {
  auto response = http_get(release.url, http_options(settings, "application/octet-stream",
                                                     settings.max_package_bytes, settings.package_timeout_s));
  if (!response || !is_success(response->status)) return std::unexpected(UpdateError::Download);

  // The key and signature are decoded only after the download succeeds, and the whole body is
  // verified before any of it is parsed.
  auto key = decode_public_key(settings.pubkey);
  auto signature = decode_signature(release.signature);
  if (!key || !signature || !verify_signature(*key, *signature, response->body)) {
    return std::unexpected(UpdateError::Signature);
  }
  // The trusted comment is read only after verify_signature has checked its global signature, so
  // its fields are the signer's.
  if (!comment_agrees(signature->trusted_comment, release)) return std::unexpected(UpdateError::Mismatch);
  return std::move(response->body);
}

std::expected<void, UpdateError> install_release(const UpdaterSettings& settings, const Release& release,
                                                 std::span<const std::uint8_t> verified) {
  auto package = extract_package(verified, settings.max_package_bytes);
  if (!package) return std::unexpected(UpdateError::Package);

  // The process to restart is found before staging, so failing to find it leaves nothing on disk.
  std::optional<ProcessImage> process = settings.process;
  if (!process) {
    auto current = current_process();
    if (!current) return std::unexpected(UpdateError::Launch);
    process = std::move(*current);
  }

  auto file = stage_package(settings, release, *package);
  if (!file) return std::unexpected(file.error());

  InstallStep step{file->parent_path(), *file, process->program, process->args};
  // A launcher in the settings takes the place of the system one.
  UpdateLauncher& launcher = settings.launcher ? *settings.launcher : system_launcher();
  if (!launcher.start(step)) {
    // A launch that fails to start removes the staged folder so no package is left behind.
    remove_folder_of(*file);
    return std::unexpected(UpdateError::Launch);
  }
  // The return below is reached only when exit_process returns.
  launcher.exit_process();
  return {};
}

std::expected<std::optional<UpdateInfo>, std::string> check_update(const UpdaterSettings& settings) {
  auto release = check_release(settings);
  if (!release) return std::unexpected(std::string(update_error_code(release.error())));
  // No newer release is a success that holds nothing.
  if (!*release) return std::nullopt;
  return UpdateInfo{to_string((*release)->version), (*release)->notes};
}

std::expected<void, std::string> install_update(const UpdaterSettings& settings) {
  auto release = check_release(settings);
  if (!release) return std::unexpected(std::string(update_error_code(release.error())));
  // Asking to install when nothing newer is offered is an error with its own code.
  if (!*release) return std::unexpected(std::string("e.updateNone"));
  auto package = download_release(settings, **release);
  if (!package) return std::unexpected(std::string(update_error_code(package.error())));
  auto installed = install_release(settings, **release, *package);
  if (!installed) return std::unexpected(std::string(update_error_code(installed.error())));
  return {};
}

}  // namespace keldra
