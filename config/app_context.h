#pragma once

// The compiled-in application record handed to the page host at start.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/assets.h"
#include "config/permissions.h"
#include "update/update_config.h"

namespace keldra {

inline constexpr char kProductName[] = "Keldra";
inline constexpr char kAppId[] = "com.dalbek.keldra";
inline constexpr char kMainWindowLabel[] = "main";
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0, height = 0;          // inner size at first show
  int min_width = 0, min_height = 0;  // no maximum
  bool centered = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = false;      // created hidden; the shell shows it
  bool decorations = false;  // the page draws its own title bar
  bool shadow = true;
  bool focus = true;
  bool file_drop = false;  // drops stay with the page
  bool skip_taskbar = false;
  bool fullscreen = false, maximized = false, transparent = false, always_on_top = false;
  bool zoom_hotkeys = false, incognito = false;
};

struct SecurityConfig {
  std::string csp;
  bool host_may_extend_csp = true;  // the page server adds the script hashes
  bool freeze_prototype = false;
  bool local_file_protocol = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
};

struct PackageInfo {
  std::string name;
  std::string version;
  int major = 0, minor = 0, patch = 0;
  std::string authors;
  std::string description;
  std::string short_name;
};

struct AppContext {
  Identity identity;
  WindowConfig window;
  SecurityConfig security;
  bool global_api = true;
  UpdaterConfig updater;
  PackageInfo package;
  std::span<const std::uint8_t> window_icon;  // 32 x 32 RGBA, points into the program
  PagePermissions permissions;
  std::unique_ptr<AssetProvider> assets;
};

enum class ContextError : std::uint8_t { BadVersion };

// Parses "MAJOR.MINOR.PATCH" (digits only, no leading zeros but "0").
std::expected<PackageInfo, ContextError> parse_package_version(std::string_view text);

// Assembles the record; it owns `assets` from then on.
std::expected<AppContext, ContextError> build_context(AssetProvider assets);

}  // namespace keldra
