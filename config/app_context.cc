/*
 * Assembles the application context at startup: identity, main window geometry, content security
 * policy, updater endpoint and key, assets, page permissions and window icon. The built-in version
 * string is parsed into major, minor and patch first, and a malformed one makes build_context
 * return BadVersion instead of a context.
 */
#include "config/app_context.h"

#include <charconv>

#include "config/icons.h"

namespace keldra {

namespace {

bool parse_part(std::string_view s, int& out) {
  // Parts must be non-empty with no leading zero ("0" passes, "01" does not), and from_chars must
  // consume the whole part, so "3b" fails.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = kMainWindowLabel;
  w.page = "index.html";
  w.title = kProductName;
  w.width = 900;
  w.height = 640;
  w.min_width = 720;
  w.min_height = 520;
  return w;
}

}  // namespace

std::expected<PackageInfo, ContextError> parse_package_version(std::string_view text) {
  PackageInfo p;
  const std::size_t a = text.find('.');
  // With no first dot, b stays npos and the version is rejected; for "1.20.3", a is 1 and b is 4,
  // giving minor "20".
  const std::size_t b = a == std::string_view::npos ? a : text.find('.', a + 1);
  if (b == std::string_view::npos || !parse_part(text.substr(0, a), p.major) ||
      !parse_part(text.substr(a + 1, b - a - 1), p.minor) || !parse_part(text.substr(b + 1), p.patch))
    return std::unexpected(ContextError::BadVersion);
  p.version = std::string(text);
  return p;
}

std::expected<AppContext, ContextError> build_context(AssetProvider assets) {
  AppContext ctx;
  ctx.identity = {kProductName, std::string(kAppVersion), kAppId};
  ctx.window = main_window();
  ctx.security.csp = kContentSecurityPolicy;
  ctx.updater.endpoints = {std::string(kUpdaterEndpoint)};
  ctx.updater.pubkey = std::string(kUpdaterPubkey);
  ctx.assets = std::make_unique<AssetProvider>(std::move(assets));
  auto package = parse_package_version(kAppVersion);
  if (!package) return std::unexpected(package.error());
  ctx.package = std::move(*package);
  // These are set after the assignment above, which replaces the whole package record.
  ctx.package.name = kProductName;
  ctx.package.authors = "Dalbek";
  ctx.package.description = "Gestionnaire de mots de passe local";
  ctx.package.short_name = "keldra";
  ctx.permissions = page_permissions();
  ctx.window_icon = {kWindowIconRgba, sizeof kWindowIconRgba};
  return ctx;
}

}  // namespace keldra
