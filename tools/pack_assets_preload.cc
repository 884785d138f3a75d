/*
 * Adds preload hints to a packed page's head. with_preload_hints locates "</head>", then builds
 * modulepreload links by taking the page's module scripts through static_graph over the bundle's
 * static imports. It then builds font preload links by reading each linked stylesheet from Files
 * and pulling the url() sources of its @font-face rules. Text is searched in lowercased copies,
 * and the positions found are used on the original, which works because lowering keeps every byte
 * in place.
 */
#include "tools/pack_assets_preload.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <vector>

namespace pack {
namespace {

// Maps one byte to one byte, so the result has the same length as the input and offsets carry over
// to the original.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The value of one attribute of an opening tag's text, or nothing.
std::string attribute(std::string_view tag, std::string_view name) {
  const std::string low = lower(tag);
  std::size_t pos = 0;
  while ((pos = low.find(name, pos)) != std::string::npos) {
    // The name counts only after white space, so a search for "type" skips "data-type=". Position
    // 0 is the tag's own name and never an attribute.
    const bool starts = pos > 0 && std::isspace(static_cast<unsigned char>(low[pos - 1]));
    std::size_t i = pos + name.size();
    // Advancing before any continue keeps the next find from stopping at the same spot.
    pos = i;
    if (!starts || i >= low.size() || low[i] != '=') continue;
    ++i;
    if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
      const std::size_t close = tag.find(tag[i], i + 1);
      // An unclosed quote yields the rest of the tag, since substr with npos takes everything
      // left.
      return std::string(tag.substr(i + 1, close == std::string_view::npos ? close : close - i - 1));
    }
    const std::size_t end = tag.find_first_of(" \t\r\n>", i);
    return std::string(tag.substr(i, end == std::string_view::npos ? end : end - i));
  }
  return "";
}

// The opening tags named `name` ("<script"), each without its "<" and ">".
std::vector<std::string_view> tags(std::string_view html, std::string_view name) {
  std::vector<std::string_view> out;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find(name, pos)) != std::string::npos) {
    const std::size_t end = low.find('>', pos);
    if (end == std::string::npos) break;
    // Takes only a name followed by white space, so "<scripts" and a bare "<link>" are passed
    // over. The '>' found above guarantees that this index is inside the text.
    const char next = low[pos + name.size()];
    if (std::isspace(static_cast<unsigned char>(next))) out.push_back(html.substr(pos + 1, end - pos - 1));
    pos = end;
  }
  return out;
}

// Every output the entry scripts fetch with them, in the order first met.
std::vector<std::string> static_graph(const std::vector<std::string>& entries, const Bundle& bundle) {
  std::set<std::string> seen(entries.begin(), entries.end());
  std::vector<std::string> queue = entries, reached;
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const auto out = bundle.find(queue[q]);
    if (out == bundle.end()) continue;
    for (const std::string& path : out->second.static_imports) {
      if (!seen.insert(path).second) continue;
      queue.push_back(path);
      reached.push_back(path);
    }
  }
  return reached;
}

// The url() sources of a stylesheet's @font-face rules.
std::vector<std::string> font_sources(const std::string& sheet_path, std::string_view css) {
  std::vector<std::string> out;
  const std::string low = lower(css);
  std::size_t pos = 0;
  while ((pos = low.find("@font-face", pos)) != std::string::npos) {
    // A rule ends at its first "}", or at the end of the sheet if there is none. A url( past that
    // point belongs to another rule.
    const std::size_t end = std::min(low.find('}', pos), low.size());
    // When no further url( exists, find returns npos, which exceeds end and stops the loop.
    for (std::size_t u = low.find("url(", pos); u < end; u = low.find("url(", u + 4)) {
      const std::size_t close = std::min(low.find(')', u), end);
      std::string_view ref = css.substr(u + 4, close - u - 4);
      // Strips spaces and quotes on both sides, so url( "f.woff2" ) gives f.woff2. The result is
      // resolved against the sheet, not the page.
      while (!ref.empty() && (std::isspace(static_cast<unsigned char>(ref.front())) || ref.front() == '"' ||
                              ref.front() == '\''))
        ref.remove_prefix(1);
      while (!ref.empty() && (std::isspace(static_cast<unsigned char>(ref.back())) || ref.back() == '"' ||
                              ref.back() == '\''))
        ref.remove_suffix(1);
      out.push_back(resolve_ref(sheet_path, ref));
    }
    pos = end;
  }
  return out;
}

// Matching is case-sensitive. Any other ending gives "", and font_links skips that font.
std::string font_type(std::string_view path) {
  if (ends_with(path, ".woff2")) return "font/woff2";
  if (ends_with(path, ".woff")) return "font/woff";
  if (ends_with(path, ".ttf")) return "font/ttf";
  if (ends_with(path, ".otf")) return "font/otf";
  return "";
}

std::string module_links(const std::string& page_path, std::string_view html, const Bundle& bundle) {
  std::string out;
  for (const std::string& path : static_graph(module_scripts(page_path, html), bundle))
    out += "<link rel=\"modulepreload\" href=\"" + path + "\">\n";
  return out;
}

std::string font_links(const std::string& page_path, std::string_view html, const Files& files) {
  std::set<std::string> seen;
  std::string out;
  for (std::string_view tag : tags(html, "<link")) {
    if (lower(attribute(tag, "rel")) != "stylesheet") continue;
    const std::string sheet = resolve_ref(page_path, attribute(tag, "href"));
    const auto file = files.find(sheet);
    if (file == files.end()) continue;
    for (const std::string& font : font_sources(sheet, file->second)) {
      const std::string type = font_type(font);
      // A font shared by several stylesheets is written once, and fonts that are not in the folder
      // are dropped.
      if (type.empty() || !files.contains(font) || !seen.insert(font).second) continue;
      // Fonts are fetched in CORS mode; a preload that is not would go unused.
      out += "<link rel=\"preload\" href=\"" + font + "\" as=\"font\" type=\"" + type + "\" crossorigin>\n";
    }
  }
  return out;
}

}  // namespace

std::string resolve_ref(const std::string& base, std::string_view ref) {
  ref = ref.substr(0, ref.find_first_of("?#"));
  // Any ':' is treated as another scheme.
  if (ref.empty() || ref.find(':') != std::string_view::npos || ref.starts_with("//")) return "";
  std::vector<std::string> parts;
  // Example: base "/a/b.js" and ref "../c/./d.js?x" join to "/a/../c/./d.js", which gives
  // "/c/d.js". A base with no '/' contributes nothing, since npos+1 is 0.
  std::string joined = ref.front() == '/' ? std::string(ref) : base.substr(0, base.rfind('/') + 1) + std::string(ref);
  std::size_t start = 0;
  // Using "<=" lets the last segment be read. Empty parts from "//" are dropped, and ".." at the
  // root is ignored.
  while (start <= joined.size()) {
    std::size_t end = std::min(joined.find('/', start), joined.size());
    const std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

std::vector<std::string> module_scripts(const std::string& page_path, std::string_view html) {
  std::vector<std::string> out;
  for (std::string_view tag : tags(html, "<script"))
    if (lower(attribute(tag, "type")) == "module" && !attribute(tag, "src").empty())
      out.push_back(resolve_ref(page_path, attribute(tag, "src")));
  return out;
}

std::string with_preload_hints(const std::string& page_path, const std::string& html, const Files& files,
                               const Bundle& bundle) {
  // The offset comes from the lowered copy and stays valid in html. Module links come before font
  // links.
  const std::size_t head_end = lower(html).find("</head>");
  if (head_end == std::string::npos) return html;
  const std::string links = module_links(page_path, html, bundle) + font_links(page_path, html, files);
  if (links.empty()) return html;
  std::string out = html;
  out.insert(head_end, links);
  return out;
}

}  // namespace pack
