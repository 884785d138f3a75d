// Build step: packs the front end into generated C++: every file of the
// front-end folder but its scripts, which ship as the bundler wrote them
// (those the pages reach). Each file is stored as one brotli stream; the
// SHA-256 source expressions of the scripts (and of any inline script of a
// page) go beside the table, since the served page's content security policy
// lists them. Pages get preload hints for the scripts and fonts they will ask
// for. The files are also written out as they are packed, for the page tests.
//
//   keldra_pack_assets <front-end folder> <bundle folder> <shipped folder> <output .cc>
//
// The bundle folder holds the bundler's output and its meta.json, written
// with the front-end folder as the working directory.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/pack_assets_bundle.h"
#include "tools/pack_assets_preload.h"

namespace fs = std::filesystem;

namespace {

struct Packed {
  std::string path;  // "/" + path within the folder
  std::string bytes;
  std::string stored;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const unsigned char* data, std::size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    unsigned v = data[i] << 16;
    if (i + 1 < n) v |= data[i + 1] << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest, len) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Hashes of the inline <script> elements of a page (those without src).
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> out;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    const std::size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string tag = low.substr(pos, tag_end - pos);
    const std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    const bool external = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                          tag.find("\nsrc=") != std::string::npos;
    if (!external) out.push_back(sha256_source(html.substr(tag_end + 1, close - tag_end - 1)));
    pos = close;
  }
  return out;
}

bool compress(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void emit_bytes(std::ostream& o, const std::string& name, const std::string& bytes) {
  o << "alignas(8) const std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) o << "\n ";
    o << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) o << "0";
  o << "\n};\n";
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every file of the folder (dot files and folders left out), or nothing
// when it cannot be read.
std::optional<std::vector<Packed>> read_folder(const fs::path& root) {
  std::vector<Packed> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {  // editor and VCS files stay out
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    files.push_back({"/" + fs::relative(it->path(), root).generic_string(), read_all(it->path()), ""});
  }
  if (ec) return std::nullopt;
  return files;
}

// The folder's files with its scripts replaced by the bundle outputs its
// pages reach, preload hints in the pages; the reason when a page names a
// script the bundle lacks.
std::expected<std::vector<Packed>, std::string> shipped_files(std::vector<Packed> folder, const fs::path& root,
                                                              const fs::path& bundle_dir) {
  const auto bundle =
      pack::read_metafile(read_all(bundle_dir / "meta.json"), fs::absolute(root), fs::absolute(bundle_dir));
  if (!bundle) return std::unexpected("meta.json: " + bundle.error());
  std::erase_if(folder, [](const Packed& p) { return pack::is_script(p.path); });
  std::vector<std::string> entries;
  for (const Packed& p : folder)
    if (ends_with(p.path, ".html"))
      for (std::string& entry : pack::module_scripts(p.path, p.bytes)) entries.push_back(std::move(entry));
  const auto reached = pack::reached_outputs(entries, *bundle);
  if (!reached) return std::unexpected(reached.error());
  for (const std::string& path : *reached) folder.push_back({path, read_all(bundle_dir / path.substr(1)), ""});

  pack::Files all;
  for (const Packed& p : folder) all.emplace(p.path, p.bytes);
  for (Packed& p : folder)
    if (ends_with(p.path, ".html")) p.bytes = pack::with_preload_hints(p.path, p.bytes, all, *bundle);
  return folder;
}

// The shipped folder holds exactly the packed files, nothing left from before.
bool write_shipped(const fs::path& dir, const std::vector<Packed>& files) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  for (const Packed& p : files) {
    const fs::path file = dir / p.path.substr(1);
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << p.bytes;
    if (!out.good()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <front-end folder> <bundle folder> <shipped folder> <output.cc>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::fprintf(stderr, "not a folder: %s\n", argv[1]);
    return 1;
  }
  auto folder = read_folder(root);
  if (!folder) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  auto shipped = shipped_files(std::move(*folder), root, argv[2]);
  if (!shipped) {
    std::fprintf(stderr, "keldra_pack_assets: %s\n", shipped.error().c_str());
    return 1;
  }
  std::vector<Packed>& files = *shipped;
  if (!write_shipped(argv[3], files)) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  for (Packed& p : files) {
    if (!compress(p.bytes, p.stored)) {
      std::fprintf(stderr, "brotli failed for %s\n", p.path.c_str());
      return 1;
    }
  }
  // Sorted by path: the lookup is a binary search over the table.
  std::sort(files.begin(), files.end(), [](const Packed& a, const Packed& b) { return a.path < b.path; });

  std::ostringstream o;
  o << "// Generated by keldra_pack_assets from the front-end folder. Do not edit.\n"
       "#include \"config/assets.h\"\n\nnamespace keldra {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) emit_bytes(o, "kStored" + std::to_string(i), files[i].stored);
  o << "}  // namespace\n\nconst EmbeddedAsset kEmbeddedAssets[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    o << "  {" << quoted(files[i].path) << ", {kStored" << i << ", " << files[i].stored.size() << "}, "
      << files[i].bytes.size() << "},\n";
  if (files.empty()) o << "  {\"\", {}, 0},\n";
  o << "};\nconst std::size_t kEmbeddedAssetCount = " << files.size() << ";\n\n";

  std::vector<std::string> script_hashes;
  for (const auto& f : files)
    if (pack::is_script(f.path)) script_hashes.push_back(sha256_source(f.bytes));
  o << "const std::string_view kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) o << "  " << quoted(h) << ",\n";
  if (script_hashes.empty()) o << "  \"\",\n";
  o << "};\nconst std::size_t kScriptHashCount = " << script_hashes.size() << ";\n\n";

  std::vector<std::pair<std::string, std::string>> page_hashes;  // page, source
  std::vector<std::string> pages;
  for (const auto& f : files) {
    if (!ends_with(f.path, ".html")) continue;
    pages.push_back(f.path);
    for (auto& h : inline_script_hashes(f.bytes)) page_hashes.emplace_back(f.path, h);
  }
  o << "const std::string_view kHtmlPages[] = {\n";
  for (const auto& p : pages) o << "  " << quoted(p) << ",\n";
  if (pages.empty()) o << "  \"\",\n";
  o << "};\nconst std::size_t kHtmlPageCount = " << pages.size() << ";\n\n";
  o << "const PageScriptHash kPageScriptHashes[] = {\n";
  for (const auto& [page, h] : page_hashes) o << "  {" << quoted(page) << ", " << quoted(h) << "},\n";
  if (page_hashes.empty()) o << "  {\"\", \"\"},\n";
  o << "};\nconst std::size_t kPageScriptHashCount = " << page_hashes.size() << ";\n\n}  // namespace keldra\n";

  const std::string text = o.str();
  // Rewrite only on change so dependants do not rebuild needlessly.
  if (fs::exists(argv[4]) && read_all(argv[4]) == text) return 0;
  std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
  out << text;
  return out.good() ? 0 : 1;
}
