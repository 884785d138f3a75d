/*
 * Serves the front end compiled into the program. A request path is resolved against the sorted
 * asset table, the matching brotli stream is decompressed on every request, and the content type
 * is chosen from the resolved path. For HTML, when a policy is configured, a policy header is also
 * built. serve_asset runs resolve_asset_path, get and hashes_for in that order. AssetProvider
 * holds the table together with the shared and per-page script hashes. page_policy rewrites the
 * configured directives so that script-src also admits the hashes of the served page.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "base/unicode.h"

namespace keldra {

// The span only views the table, so the table must outlive the provider, and find relies on it
// being sorted by path.
AssetProvider::AssetProvider(std::span<const EmbeddedAsset> table, std::vector<std::string> script_hashes,
                             std::vector<PageScriptHash> page_hashes)
    : table_(table), script_hashes_(std::move(script_hashes)), page_hashes_(std::move(page_hashes)) {}

// The generated hash arrays are copied into owned strings, while the asset and page-hash records
// still view the static generated data.
AssetProvider AssetProvider::embedded() {
  std::vector<std::string> hashes(kScriptHashes, kScriptHashes + kScriptHashCount);
  std::vector<PageScriptHash> pages(kPageScriptHashes, kPageScriptHashes + kPageScriptHashCount);
  return AssetProvider({kEmbeddedAssets, kEmbeddedAssetCount}, std::move(hashes), std::move(pages));
}

// lower_bound gives the first entry not less than the path, so the exact compare is still needed:
// a request for "/app" in a table holding "/app.js" but no "/app" lands on "/app.js" and yields
// null.
const EmbeddedAsset* AssetProvider::find(std::string_view path) const {
  auto it = std::lower_bound(table_.begin(), table_.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  return it != table_.end() && it->path == path ? &*it : nullptr;
}

bool AssetProvider::contains(std::string_view path) const { return find(path) != nullptr; }

std::optional<std::string> AssetProvider::get(std::string_view path) const {
  const EmbeddedAsset* a = find(path);
  if (a == nullptr) return std::nullopt;
  return brotli_decompress(a->stored);
}

// Shared hashes come first, then every page record whose page equals the given path exactly, in
// table order; duplicates are kept.
std::vector<std::string> AssetProvider::hashes_for(std::string_view page) const {
  std::vector<std::string> out = script_hashes_;
  for (const auto& h : page_hashes_)
    if (h.page == page) out.emplace_back(h.source);
  return out;
}

// Feeds the stored bytes to the decoder in 4096-byte chunks and appends each round's output. It
// stops on success or error, or when the decoder wants input that is no longer there.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  std::uint8_t in_buf[4096];
  std::uint8_t out_buf[4096];
  std::size_t offset = 0;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf;
  while (true) {
    // Refills only when the decoder asked for input. After NEEDS_MORE_OUTPUT, the unread avail_in
    // and next_in carry over into the next call unchanged.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      // When this happens, r stays NEEDS_MORE_INPUT, and the check after the loop turns it into
      // nothing.
      if (offset == stored.size()) break;  // truncated stream
      avail_in = std::min(sizeof in_buf, stored.size() - offset);
      std::copy_n(stored.data() + offset, avail_in, in_buf);
      offset += avail_in;
      next_in = in_buf;
    }
    std::size_t avail_out = sizeof out_buf;
    std::uint8_t* next_out = out_buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output of this round is kept even if the decoder now reports an error; the final check drops
    // the whole string in that case.
    out.append(reinterpret_cast<const char*>(out_buf), sizeof out_buf - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
  }
  // Freed before the result test, so every exit after creation releases the decoder.
  BrotliDecoderDestroyInstance(st);
  // Bytes after the end of the stream mean a damaged asset too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || offset != stored.size()) return std::nullopt;
  return out;
}

namespace {

// Either letter case is accepted; -1 tells percent_decode to copy the escape literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed escape stays as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the '%'. For example, "a%2Fb" becomes "a/b", while "%zz" or a
    // trailing "%4" keep their '%' and go on with the next character.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  // Escapes such as "%FF" can produce bytes that are not UTF-8, hence the pass through utf8_lossy.
  return utf8_lossy(out);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// For example, "/docs/" loses its slash, the key becomes "/docs", and "/docs", "/docs.html",
// "/docs/index.html" and "/index.html" are tried. "" or "/" becomes "/index.html". Any unknown
// path falls back to "/index.html" whenever that asset exists.
std::optional<std::string> resolve_asset_path(const AssetProvider& assets, std::string_view request_path) {
  std::string_view p = request_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if (assets.contains(candidate)) return candidate;
  return std::nullopt;
}

// The first suffix that matches wins, compared case-sensitively, so "A.HTML" gets
// application/octet-stream.
std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"},  {".woff", "font/woff"},     {".txt", "text/plain"},      {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},      {".ico", "image/x-icon"},
  };
  for (const Kind& k : kKinds)
    if (ends_with(path, k.ext)) return k.type;
  return "application/octet-stream";
}

namespace {

// Runs of spaces, tabs, CR and LF separate words and never yield an empty word.
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// Rebuilds the policy one directive at a time: split on ';', whitespace collapsed to single
// spaces, parts joined with "; ". For example, "script-src 'self';object-src 'none'" with hash H
// gives "script-src 'self' H; object-src 'none'". Only the exact lowercase name "script-src" is
// extended.
std::string page_policy(std::string_view configured, std::span<const std::string> script_hashes) {
  std::string out;
  std::size_t start = 0;
  // The `<=` lets the part after the last ';' be handled. For "a;b", the parts are "a", then "b",
  // and start then reaches 4 and ends the loop; "" gives "".
  while (start <= configured.size()) {
    std::size_t end = configured.find(';', start);
    if (end == std::string_view::npos) end = configured.size();
    std::vector<std::string> words = split_words(configured.substr(start, end - start));
    start = end + 1;
    if (words.empty()) continue;  // an empty part names no directive
    if (words[0] == "script-src" && !script_hashes.empty()) {
      if (std::find(words.begin() + 1, words.end(), "'self'") == words.end()) words.emplace_back("'self'");
      words.insert(words.end(), script_hashes.begin(), script_hashes.end());
    }
    if (!out.empty()) out += "; ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) out += ' ';
      out += words[i];
    }
  }
  return out;
}

// Non-HTML assets keep policy empty. Hashes are looked up by the resolved path, so "/docs"
// answered by "/docs/index.html" gets that page's hashes.
std::optional<ServedAsset> serve_asset(const AssetProvider& assets, std::string_view request_path,
                                       std::string_view policy) {
  std::optional<std::string> path = resolve_asset_path(assets, request_path);
  if (!path) return std::nullopt;
  std::optional<std::string> body = assets.get(*path);
  if (!body) return std::nullopt;
  ServedAsset out;
  out.content_type = content_type_for(*path);
  if (ends_with(*path, ".html")) {
    out.content_type += "; charset=utf-8";
    if (!policy.empty()) {
      *body = utf8_lossy(*body);
      const std::vector<std::string> hashes = assets.hashes_for(*path);
      out.policy = page_policy(policy, hashes);
    }
  }
  out.path = std::move(*path);
  out.body = std::move(*body);
  return out;
}

}  // namespace keldra
