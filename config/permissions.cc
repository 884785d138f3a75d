/*
 * Builds the compiled-in page permission table and decides single page calls against it.
 * page_permissions expands each area's space-separated operation list into "area.operation" keys,
 * each with one Local grant for window labels matching "main". page_call_allowed first lets
 * application commands from the local origin through unless check_app_commands is set. After that,
 * an applying denial refuses the call, and otherwise an applying grant is required. A grant counts
 * only for its own origin, and labels are matched with fnmatch globs.
 */
#include "config/permissions.h"

#include <fnmatch.h>

#include <initializer_list>

namespace keldra {

namespace {

struct Area {
  std::string_view name;
  std::string_view operations;  // space-separated
};

// The page's grants by area. The page itself calls five of them (window
// minimize, toggle_maximize, close, start_dragging, internal_toggle_maximize).
constexpr Area kGranted[] = {
    {"window",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size title theme "
     "is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable is_maximizable "
     "is_minimizable is_closable is_visible is_enabled is_always_on_top current_monitor primary_monitor "
     "monitor_from_point available_monitors cursor_position activity_name scene_identifier "
     "internal_toggle_maximize close hide show minimize set_focus start_dragging toggle_maximize"},
    {"webview", "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"app",
     "version name host_version identifier bundle_type register_listener remove_listener "
     "supports_multiple_windows"},
    {"event", "emit emit_to listen unlisten"},
    {"path", "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"resources", "close"},
    {"menu",
     "new get items append prepend insert remove remove_at popup create_default set_as_app_menu "
     "set_as_window_menu set_as_macos_window_menu set_as_macos_help_menu text set_text is_enabled "
     "set_enabled set_accelerator is_checked set_checked set_icon"},
    {"tray",
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible set_temp_dir_path "
     "set_icon_as_template set_icon_with_as_template set_show_menu_on_left_click"},
    {"image", "new from_bytes from_path rgba size"},
    {"autostart", "enable disable is_enabled"},
    {"clipboard", "write_text"},
    {"dialog", "open save"},
};

// The label is copied to get a NUL-terminated string for fnmatch. With flags 0, '*' also matches
// '/' and leading dots.
bool matches_any(const std::vector<std::string>& patterns, std::string_view label) {
  const std::string text(label);
  for (const auto& p : patterns)
    if (fnmatch(p.c_str(), text.c_str(), 0) == 0) return true;
  return false;
}

// An empty pattern list never matches. The default grants name only a window pattern, so they
// apply to any webview inside window "main".
bool applies(const std::vector<PageGrant>& list, std::string_view window_label, std::string_view webview_label,
             PageOrigin origin) {
  for (const PageGrant& g : list) {
    if (g.origin != origin) continue;
    if (matches_any(g.window_patterns, window_label) || matches_any(g.webview_patterns, webview_label)) return true;
  }
  return false;
}

// The transparent comparator lets find take the string_view without building a key string.
bool listed(const PageGrants& table, std::string_view name, std::string_view window_label,
            std::string_view webview_label, PageOrigin origin) {
  auto it = table.find(name);
  return it != table.end() && applies(it->second, window_label, webview_label, origin);
}

}  // namespace

PagePermissions page_permissions() {
  PagePermissions perms;
  for (const Area& area : kGranted) {
    std::string_view ops = area.operations;
    while (!ops.empty()) {
      const std::size_t space = ops.find(' ');
      const std::string_view op = ops.substr(0, space);
      PageGrant grant;
      grant.window_patterns = {"main"};
      // The area prefix keeps repeated operation names apart, for example "window.close" and
      // "resources.close".
      perms.grants[std::string(area.name) + "." + std::string(op)].push_back(std::move(grant));
      ops = space == std::string_view::npos ? std::string_view() : ops.substr(space + 1);
    }
  }
  return perms;
}

bool is_app_command(std::string_view name) { return name.find('.') == std::string_view::npos; }

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

// Order matters: the app-command shortcut comes first, and a denial beats a grant. For example,
// "save_entry" from Local with check_app_commands false is allowed; from Remote it finds no grant
// and is refused. "window.minimize" from Local in window "main" is granted.
bool page_call_allowed(const PagePermissions& perms, std::string_view name, std::string_view window_label,
                       std::string_view webview_label, PageOrigin origin) {
  if (is_app_command(name) && !perms.check_app_commands && origin == PageOrigin::Local) return true;
  if (listed(perms.denials, name, window_label, webview_label, origin)) return false;
  return listed(perms.grants, name, window_label, webview_label, origin);
}

}  // namespace keldra
