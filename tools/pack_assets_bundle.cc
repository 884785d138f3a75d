/*
 * Turns the bundler's metafile into a map from each script output to the outputs it imports, then
 * walks that map from a page's entry scripts to all the scripts they can load. read_metafile
 * rejects any output or import outside the output folder and any import target that is not itself
 * a script output, so reached_outputs can look targets up with at().
 */
#include "tools/pack_assets_bundle.h"

#include <set>

#include "json/value.h"

namespace pack {
namespace {

namespace fs = std::filesystem;
using keldra::json::Value;

// "/main.js" for a path of the metafile inside the output folder, "" outside it.
std::string output_path(std::string_view meta_path, const fs::path& working_dir, const fs::path& out_dir) {
  // With working folder /w and output folder /w/dist, "dist/chunk.js" becomes "chunk.js" and so
  // "/chunk.js", while "src/a.js" becomes "../src/a.js" and yields "".
  const fs::path rel = (working_dir / meta_path).lexically_normal().lexically_relative(out_dir.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return "";
  return "/" + rel.generic_string();
}

std::string_view text_of(const Value* v) {
  const auto* s = v != nullptr ? v->if_string() : nullptr;
  return s != nullptr ? s->view() : std::string_view();
}

}  // namespace

std::expected<Bundle, std::string> read_metafile(std::string_view json, const fs::path& working_dir,
                                                 const fs::path& out_dir) {
  const auto parsed = keldra::json::parse(json);
  const auto* root = parsed ? parsed->if_object() : nullptr;
  const Value* outputs_value = root != nullptr ? root->find("outputs") : nullptr;
  const auto* outputs = outputs_value != nullptr ? outputs_value->if_object() : nullptr;
  if (outputs == nullptr) return std::unexpected("not a bundler metafile");

  Bundle bundle;
  for (const auto& [name, value] : outputs->members()) {
    if (!is_script(name.view())) continue;
    const std::string path = output_path(name.view(), working_dir, out_dir);
    if (path.empty()) return std::unexpected(std::string(name.view()) + " is outside the output folder");
    BundleOutput& out = bundle[path];
    const auto* fields = value.if_object();
    const Value* imports_value = fields != nullptr ? fields->find("imports") : nullptr;
    const auto* imports = imports_value != nullptr ? imports_value->if_array() : nullptr;
    if (imports == nullptr) return std::unexpected(path + " has no import list");
    for (const Value& import : *imports) {
      const auto* o = import.if_object();
      if (o == nullptr) return std::unexpected(path + " has a malformed import");
      const std::string_view kind = text_of(o->find("kind"));
      const std::string target = output_path(text_of(o->find("path")), working_dir, out_dir);
      const Value* external = o->find("external");
      // An import marked external, or one resolving outside the output folder, fails the whole
      // read instead of being dropped.
      if (target.empty() || (external != nullptr && external->if_bool() != nullptr && *external->if_bool()))
        return std::unexpected(path + " imports " + std::string(text_of(o->find("path"))) +
                               ", which is not in the bundle");
      (kind == "dynamic-import" ? out.dynamic_imports : out.static_imports).push_back(target);
    }
  }
  // Checked only after every output is known: a target inside the folder that is no script output,
  // such as a stylesheet, is refused here.
  for (const auto& [path, out] : bundle)
    for (const auto* list : {&out.static_imports, &out.dynamic_imports})
      for (const std::string& target : *list)
        if (!bundle.contains(target)) return std::unexpected(path + " imports " + target + ", which is no script");
  return bundle;
}

std::expected<std::vector<std::string>, std::string> reached_outputs(const std::vector<std::string>& entries,
                                                                     const Bundle& bundle) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  for (const std::string& entry : entries) {
    if (!bundle.contains(entry)) return std::unexpected(entry + " is not in the bundle");
    if (seen.insert(entry).second) order.push_back(entry);
  }
  // order is also the breadth-first queue: i walks it while new targets are appended, and seen
  // keeps each output once. Entry /a.js importing /b.js and, dynamically, /c.js, with /b.js
  // importing /c.js, gives /a.js, /b.js, /c.js.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const BundleOutput& out = bundle.at(order[i]);
    for (const auto* list : {&out.static_imports, &out.dynamic_imports})
      for (const std::string& target : *list)
        if (seen.insert(target).second) order.push_back(target);
  }
  return order;
}

}  // namespace pack
