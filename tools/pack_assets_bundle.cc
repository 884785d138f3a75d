#include "tools/pack_assets_bundle.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "tools/pack_assets_js.h"

namespace pack {
namespace {

struct Module {
  std::string path;
  JsModule js;
  std::vector<std::string> imported;  // the path each import names, in order
};

using Result = std::expected<void, std::string>;

class Joiner {
 public:
  explicit Joiner(const Files& files) : files_(files) {}

  // Reads `path` and, before it, what it imports: `order_` ends as the
  // modules would run.
  Result visit(const std::string& path) {
    if (done_.contains(path)) return {};
    if (!open_.insert(path).second) return std::unexpected("an import cycle through " + path);
    const auto file = files_.find(path);
    if (file == files_.end()) return std::unexpected(path + " is not a file of the folder");
    auto js = read_module(file->second);
    if (!js) return std::unexpected(path + ": " + js.error());
    Module m{path, std::move(*js), {}};
    for (const JsImport& imp : m.js.imports) {
      m.imported.push_back(resolve_ref(path, imp.specifier));
      if (auto r = visit(m.imported.back()); !r) return r;
    }
    open_.erase(path);
    done_.insert(path);
    order_.push_back(std::move(m));
    return {};
  }

  // The joined module keeps every binding the separate ones had.
  Result check() {
    for (const Module& m : order_)
      for (const std::string& name : m.js.declared)
        if (auto [it, fresh] = owner_.emplace(name, &m); !fresh)
          return std::unexpected(name + " is declared by " + it->second->path + " and " + m.path);
    for (const Module& m : order_)
      if (auto r = check_imports(m); !r) return r;
    for (const Module& m : order_)
      if (auto r = check_names(m); !r) return r;
    return {};
  }

  Result check_imports(const Module& m) {
    for (std::size_t i = 0; i < m.js.imports.size(); ++i) {
      const Module& from = *std::find_if(order_.begin(), order_.end(), [&](const Module& o) { return o.path == m.imported[i]; });
      for (const auto& [name, local] : m.js.imports[i].names) {
        if (!from.js.exported.contains(name))
          return std::unexpected(m.path + " imports " + name + ", which " + from.path + " does not export");
        if (local == name) continue;
        if (!from.js.constant.contains(name))
          return std::unexpected(m.path + " renames " + name + ", which " + from.path + " may change");
        if (owner_.contains(local)) return std::unexpected(m.path + " renames to " + local + ", declared elsewhere");
        if (auto [it, fresh] = aliases_.emplace(local, name); !fresh && it->second != name)
          return std::unexpected(local + " names both " + it->second + " and " + name);
      }
    }
    return {};
  }

  // Each name the module uses of another is one it imports.
  Result check_names(const Module& m) const {
    std::set<std::string> visible = m.js.declared;
    for (const JsImport& imp : m.js.imports)
      for (const auto& [name, local] : imp.names) visible.insert(local);
    for (const std::string& word : m.js.referred) {
      // A name the module declares inside is taken to be that one.
      if (visible.contains(word) || m.js.inner.contains(word)) continue;
      if (const auto it = owner_.find(word); it != owner_.end())
        return std::unexpected(m.path + " names " + word + " of " + it->second->path + " without importing it");
      if (aliases_.contains(word)) return std::unexpected(m.path + " names " + word + " without importing it");
    }
    return {};
  }

  std::string text() {
    std::string out;
    std::set<std::string> declared_aliases;
    for (const Module& m : order_) {
      const std::string& src = files_.at(m.path);
      // Spans to replace, in the order of the file.
      std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> edits;
      for (const JsImport& imp : m.js.imports) {
        std::string with;
        for (const auto& [name, local] : imp.names)
          if (local != name && declared_aliases.insert(local).second) with += "const " + local + " = " + name + ";";
        edits.push_back({{imp.begin, imp.end}, with});
      }
      for (const auto& span : m.js.export_words) edits.push_back({span, ""});
      std::sort(edits.begin(), edits.end());
      out += "// " + m.path + "\n";
      std::size_t at = 0;
      for (const auto& [span, with] : edits) {
        out.append(src, at, span.first - at);
        out += with;
        at = span.second;
      }
      out.append(src, at);
      if (!out.empty() && out.back() != '\n') out += '\n';
    }
    return out;
  }

 private:
  const Files& files_;
  std::set<std::string> open_, done_;
  std::vector<Module> order_;
  std::map<std::string, const Module*> owner_;   // of each top-level name
  std::map<std::string, std::string> aliases_;  // local, imported
};

}  // namespace

std::expected<std::string, std::string> joined_modules(const std::string& entry, const Files& files) {
  Joiner joiner(files);
  if (auto r = joiner.visit(entry); !r) return std::unexpected(r.error());
  if (auto r = joiner.check(); !r) return std::unexpected(r.error());
  return joiner.text();
}

}  // namespace pack
