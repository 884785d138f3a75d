#pragma once

// What the page may call of the host's own operations. The application's
// commands from the app origin are not checked against this table; anything
// from another origin is refused.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace keldra {

enum class PageOrigin { Local, Remote };

struct PageGrant {
  PageOrigin origin = PageOrigin::Local;
  std::vector<std::string> window_patterns;   // globs over window labels
  std::vector<std::string> webview_patterns;  // globs over webview labels
};

// Operation full name ("window.minimize") to its grants.
using PageGrants = std::map<std::string, std::vector<PageGrant>, std::less<>>;

struct PagePermissions {
  PageGrants grants;
  PageGrants denials;  // empty
  bool check_app_commands = false;
};

// The compiled-in table: 105 operations, each granted to the local page in
// window "main".
PagePermissions page_permissions();

// Application commands have no area: their names hold no ".".
bool is_app_command(std::string_view name);

// "Command <name> not allowed by ACL".
std::string not_allowed_text(std::string_view name);

// Whether a call may run. Host operations need an applying grant and no
// applying denial; application commands need the local origin (or, when
// check_app_commands is set, a grant like any operation).
bool page_call_allowed(const PagePermissions& perms, std::string_view name, std::string_view window_label,
                       std::string_view webview_label, PageOrigin origin);

}  // namespace keldra
