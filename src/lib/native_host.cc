/*
 * Registers the program as the extension's native messaging host. It builds the manifest JSON by
 * hand and writes it into the data folder, then writes a copy under each browser root in the
 * user's configuration folder. On a failed install or an uninstall, the registration is removed
 * again. The configuration folder comes from XDG_CONFIG_HOME, then HOME, then the password
 * database, and only absolute values count. The two page commands normalize the typed id, take
 * their paths from HostPlaces and reduce every failure to an error code.
 */
#include "lib/native_host.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/file.h"
#include "base/secret.h"
#include "base/unicode.h"

namespace keldra {
namespace {

constexpr std::string_view kOriginPrefix = "chrome-extension://";
constexpr const char* kBrowserRoots[] = {"google-chrome", "microsoft-edge"};

// The text is the system message for the errno value.
HostError fs_error(int err) { return HostError{std::generic_category().message(err)}; }

// Escapes quotes, backslashes and control characters below 0x20. Bytes of 0x80 and above are
// copied unchanged, so valid UTF-8 stays valid.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::filesystem::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored and the next source is tried.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".config";
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[4096];
  // The reentrant lookup uses a 4096-byte buffer for the entry's strings. If the entry needs more,
  // the call fails and the empty path below is returned.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && pw.pw_dir[0] == '/') {
    return std::filesystem::path(pw.pw_dir) / ".config";
  }
  // An empty path means no configuration folder, and browser_manifest_paths then returns no
  // copies.
  return {};
}

bool exists_no_follow(const std::filesystem::path& p) {
  struct stat st{};
  // lstat does not follow links, so a symlink counts as present even when its target is missing.
  return ::lstat(p.c_str(), &st) == 0;
}

// Removes `p` if it is there; errno of a failure, 0 otherwise.
int remove_if_present(const std::filesystem::path& p) {
  // A missing file counts as success, so removing twice does no harm. errno is read right after
  // the failing unlink.
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

std::expected<void, int> write_atomic(const std::filesystem::path& target, std::string_view content) {
  auto tmp = target;
  // The temporary is the target's name plus ".tmp", in the same folder as the target.
  tmp += ".tmp";
  if (auto written = write_file_atomic(target, tmp, as_bytes(content)); !written) {
    return std::unexpected(written.error());
  }
  return {};
}

}  // namespace

bool is_extension_id(std::string_view text) noexcept {
  if (text.size() != 32) return false;
  for (char c : text) {
    // Only lowercase 'a' to 'p' pass, so an uppercase id must be lowered before this check.
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

std::string native_host_manifest(std::string_view exe_path, std::string_view extension_id) {
  std::string origin(kOriginPrefix);
  origin += extension_id;
  origin += '/';
  // The keys are written in fixed alphabetical order: allowed_origins, description, name, path,
  // type.
  std::string out = "{\"allowed_origins\":[";
  append_json_string(out, origin);
  out += "],\"description\":\"Keldra\",\"name\":";
  append_json_string(out, kHostName);
  out += ",\"path\":";
  append_json_string(out, exe_path);
  out += ",\"type\":\"stdio\"}";
  return out;
}

std::filesystem::path manifest_path(const std::filesystem::path& data_dir) {
  return data_dir / (std::string(kHostName) + ".json");
}

std::vector<std::filesystem::path> browser_manifest_paths() {
  auto config = config_home();
  if (config.empty()) return {};
  std::vector<std::filesystem::path> paths;
  for (const char* root : kBrowserRoots) {
    // For example, with XDG_CONFIG_HOME=/c, Chrome's copy is
    // /c/google-chrome/NativeMessagingHosts/com.keldra.bridge.json.
    paths.push_back(config / root / "NativeMessagingHosts" / (std::string(kHostName) + ".json"));
  }
  return paths;
}

std::expected<void, HostError> install_native_host(const std::filesystem::path& exe,
                                                   const std::filesystem::path& data_dir, std::string_view id) {
  // The data folder is made first, so the manifest always has a place before any copy is written.
  if (auto made = make_dirs(data_dir); !made) return std::unexpected(fs_error(made.error()));
  // A path that is not UTF-8 cannot be written as JSON text without
  // changing it, and a changed path names a file that does not exist.
  if (!is_valid_utf8(exe.native())) return std::unexpected(HostError{kBadPathText});
  const std::string manifest = native_host_manifest(exe.native(), id);
  if (auto w = write_atomic(manifest_path(data_dir), manifest); !w) return std::unexpected(fs_error(w.error()));

  auto copies = browser_manifest_paths();
  std::optional<HostError> failure;
  // With no configuration folder there is nowhere to register, so the install fails.
  if (copies.empty()) failure = HostError{kCreateKeyText};
  for (const auto& copy : copies) {
    if (!make_dirs(copy.parent_path())) {
      failure = HostError{kCreateKeyText};
    } else if (!write_atomic(copy, manifest)) {
      failure = HostError{kWriteValueText};
    }
    // The first failing copy ends the loop. The uninstall below removes the manifest and any
    // copies written so far, and its own result is ignored.
    if (failure) break;
  }
  if (failure) {
    (void)uninstall_native_host(data_dir);
    return std::unexpected(*failure);
  }
  return {};
}

std::expected<void, HostError> uninstall_native_host(const std::filesystem::path& data_dir) {
  std::optional<HostError> key_failure;
  // Every copy is tried, even after one fails. An error removing the manifest is reported before a
  // copy's error.
  for (const auto& copy : browser_manifest_paths()) {
    if (remove_if_present(copy) != 0) key_failure = HostError{kDeleteKeyText};
  }
  if (int err = remove_if_present(manifest_path(data_dir)); err != 0) return std::unexpected(fs_error(err));
  if (key_failure) return std::unexpected(*key_failure);
  return {};
}

bool bridge_installed() {
  for (const auto& copy : browser_manifest_paths()) {
    // One copy is enough, whichever browser it belongs to.
    if (exists_no_follow(copy)) return true;
  }
  return false;
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  // On Linux, /proc/self/exe is a link to the running binary. A relative result is rejected.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !path.is_absolute()) return std::nullopt;
  return path;
}

std::expected<void, std::string_view> bridge_install(const HostPlaces& places, std::string_view typed_id) {
  if (!is_valid_utf8(typed_id)) return std::unexpected("e.badExtensionId");
  // Surrounding white space is trimmed and the text lowercased before the check, so a pasted id in
  // capitals with spaces around it still passes.
  const std::string id = to_lower_full(trim_white_space(typed_id));
  if (!is_extension_id(id)) return std::unexpected("e.badExtensionId");
  // An unset function in HostPlaces counts the same as one that returns no value.
  auto exe = places.executable ? places.executable() : std::nullopt;
  if (!exe) return std::unexpected("e.internal");
  auto dir = places.data_dir ? places.data_dir() : std::nullopt;
  if (!dir) return std::unexpected("e.internal");
  // The HostError text is dropped here, and the page sees only "e.internal".
  if (!install_native_host(*exe, *dir, id)) return std::unexpected("e.internal");
  return {};
}

std::expected<void, std::string_view> bridge_uninstall(const HostPlaces& places) {
  auto dir = places.data_dir ? places.data_dir() : std::nullopt;
  // A missing data folder and a failed removal both give "e.internal".
  if (!dir || !uninstall_native_host(*dir)) return std::unexpected("e.internal");
  return {};
}

}  // namespace keldra
