#pragma once

// Preload hints written into the packed pages: a bundled script that
// imports others (shared chunks) has them asked for only once it has arrived
// and been parsed, and a page's fonts are asked for only when text first
// needs them. Listing them in the page's head lets the engine ask for all of
// them at once, as soon as the head is read.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pack_assets_bundle.h"

namespace pack {

// Path ("/main.js") to the file's bytes: the whole front-end folder.
using Files = std::map<std::string, std::string>;

// A reference made from the file at `base` ("/a/b.js"), as a path of the
// folder; "" for anything that leaves it (another scheme or host).
std::string resolve_ref(const std::string& base, std::string_view ref);

// The page's module scripts (<script type="module" src="…">), as paths of
// the folder, in the page's order.
std::vector<std::string> module_scripts(const std::string& page_path, std::string_view html);

// The page with one <link rel="modulepreload"> per bundle output its module
// scripts reach through static imports (the scripts themselves left out),
// then one <link rel="preload" as="font"> per font its stylesheets declare,
// put just before </head>. Only files of the folder are named; a page
// without a head end, or with nothing to name, comes back unchanged.
std::string with_preload_hints(const std::string& page_path, const std::string& html, const Files& files,
                               const Bundle& bundle);

}  // namespace pack
