#pragma once

// A page's module graph joined into its entry module: the engine then
// fetches, parses and links one module instead of one per file, each import
// level waiting on the one before it.

#include <expected>
#include <string>

#include "tools/pack_assets_preload.h"

namespace pack {

// Every module reached from `entry` ("/main.js") through static imports, in
// the order the modules would run (each after those it imports), with their
// import declarations and the "export" words of their declarations taken
// out, so that all share one scope. An import that renames ("a as b")
// becomes "const b = a;". The reason instead when the joined module could
// behave otherwise than the separate ones: a form read_module does not
// take, a module outside the folder, an import cycle, a name declared by two
// modules, a renamed import of a name that can change, or a module naming a
// declaration of another that it does not import.
std::expected<std::string, std::string> joined_modules(const std::string& entry, const Files& files);

}  // namespace pack
