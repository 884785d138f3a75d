#pragma once

// What the bundler wrote, as its metafile tells it: the front end's scripts
// ship only in this form, so the packing step never reads JavaScript itself.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

// A script the page may load: what the bundler writes and the packing step
// hashes for the page's script policy.
inline bool is_script(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

struct BundleOutput {
  std::vector<std::string> static_imports;   // outputs fetched with it
  std::vector<std::string> dynamic_imports;  // outputs it may fetch later
};

// Output path ("/main.js", relative to the output folder) to what it
// imports. Only scripts: a source map or a stylesheet the bundler wrote is
// left out.
using Bundle = std::map<std::string, BundleOutput>;

// The outputs of a metafile whose paths are relative to `working_dir`; an
// output outside `out_dir`, or an import of one that is not an output (a
// module left external), is an error, as is a text that is no metafile.
std::expected<Bundle, std::string> read_metafile(std::string_view json, const std::filesystem::path& working_dir,
                                                 const std::filesystem::path& out_dir);

// Every output the entries reach through imports of either kind, the
// entries first, each once. An entry that is not an output is an error.
std::expected<std::vector<std::string>, std::string> reached_outputs(const std::vector<std::string>& entries,
                                                                     const Bundle& bundle);

}  // namespace pack
