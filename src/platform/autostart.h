#pragma once

// Start at login as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/com.dalbek.keldra.desktop.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/services.h"

namespace keldra {

// One argument of an Exec key, quoted by the Desktop Entry rules: arguments
// with reserved characters go in double quotes with ", `, $ and \ escaped;
// "%" is doubled since it starts field codes.
std::string desktop_exec_quote(std::string_view arg);

// A string value of a desktop file: \\, \n, \t, \r escaped (applied after
// the Exec quoting).
std::string desktop_string_escape(std::string_view value);

// The whole entry that starts `exe` with `args`.
std::string autostart_entry(const std::filesystem::path& exe, const std::vector<std::string>& args);

// Whether an entry's text leaves the start enabled: not Hidden=true and not
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
bool autostart_entry_enabled(std::string_view text);

class XdgAutostart : public AutostartService {
 public:
  // `autostart_dir` is $XDG_CONFIG_HOME/autostart; `exe` the program to start.
  XdgAutostart(std::filesystem::path autostart_dir, std::filesystem::path exe, std::vector<std::string> args);
  std::expected<bool, ServiceError> is_enabled() override;
  std::expected<void, ServiceError> enable() override;
  std::expected<void, ServiceError> disable() override;

  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path exe_;
  std::vector<std::string> args_;
};

}  // namespace keldra
