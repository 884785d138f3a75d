/*
 * Builds, reads and removes a login autostart desktop entry. autostart_entry quotes each Exec
 * argument with desktop_exec_quote and then escapes the whole Exec line with
 * desktop_string_escape. autostart_entry_enabled parses an existing file back. XdgAutostart ties
 * these to one file in its directory: enable creates the directory and writes the entry through a
 * temporary file, is_enabled reads it with a size cap, and disable deletes it.
 */
#include "platform/autostart.h"

#include <cerrno>
#include <cstdio>

#include "base/file.h"

namespace keldra {

namespace {

constexpr char kEntryName[] = "com.dalbek.keldra.desktop";
constexpr std::uint64_t kEntryLimit = 64 * 1024;

// Characters that force an Exec argument into double quotes.
bool reserved(char c) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  return kReserved.find(c) != std::string_view::npos;
}

// Strips spaces and tabs from both ends, plus a trailing carriage return, so files with CRLF line
// ends parse the same.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string desktop_exec_quote(std::string_view arg) {
  // An empty argument is quoted, so it comes out as a pair of quotes instead of disappearing.
  bool needs_quotes = arg.empty();
  for (char c : arg) needs_quotes = needs_quotes || reserved(c);
  std::string out;
  if (needs_quotes) out += '"';
  for (char c : arg) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // The percent sign is doubled whether or not the argument is quoted; e.g. a b% becomes "a
    // b%%", with the quotes added because of the space.
    if (c == '%') out += '%';
    out += c;
  }
  if (needs_quotes) out += '"';
  return out;
}

std::string desktop_string_escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string autostart_entry(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  // Quoting comes first and string escaping second, so backslashes added by quoting are doubled:
  // /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b" in the file.
  std::string exec = desktop_exec_quote(exe.string());
  for (const auto& a : args) exec += " " + desktop_exec_quote(a);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Keldra\n"
         "Exec=" +
         desktop_string_escape(exec) +
         "\n"
         "Terminal=false\n"
         "Hidden=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Scans line by line. Only keys inside a [Desktop Entry] group count, and any other group header
// ends that group. An entry that sets neither key is reported enabled.
bool autostart_entry_enabled(std::string_view text) {
  bool in_main_group = false;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = trim(text.substr(0, nl));
    // The last line may lack a newline; npos then empties the text, and the loop ends after that
    // line.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

XdgAutostart::XdgAutostart(std::filesystem::path autostart_dir, std::filesystem::path exe,
                           std::vector<std::string> args)
    : dir_(std::move(autostart_dir)), exe_(std::move(exe)), args_(std::move(args)) {}

std::filesystem::path XdgAutostart::entry_path() const { return dir_ / kEntryName; }

std::expected<bool, ServiceError> XdgAutostart::is_enabled() {
  std::error_code ec;
  // A missing file means disabled, but an error while checking is a failure rather than false.
  if (!std::filesystem::exists(entry_path(), ec)) {
    if (ec) return std::unexpected(ServiceError::Failed);
    return false;
  }
  // Reads at most kEntryLimit bytes; any read failure becomes ServiceError::Failed.
  auto text = read_limited(entry_path(), kEntryLimit);
  if (!text) return std::unexpected(ServiceError::Failed);
  return autostart_entry_enabled(as_text(text->span()));
}

std::expected<void, ServiceError> XdgAutostart::enable() {
  if (!make_dirs(dir_, 0700)) return std::unexpected(ServiceError::Failed);
  const std::string entry = autostart_entry(exe_, args_);
  // The temporary name sits next to the entry, in the same directory.
  std::filesystem::path tmp = entry_path();
  tmp += ".tmp";
  if (!write_file_atomic(entry_path(), tmp, as_bytes(entry))) return std::unexpected(ServiceError::Failed);
  return {};
}

std::expected<void, ServiceError> XdgAutostart::disable() {
  // An entry that is already gone counts as disabled rather than as an error; errno is consulted
  // only when remove fails.
  if (std::remove(entry_path().c_str()) != 0 && errno != ENOENT) return std::unexpected(ServiceError::Failed);
  return {};
}

}  // namespace keldra
