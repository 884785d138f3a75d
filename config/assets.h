#pragma once

// The front end compiled into the program, and how a request path of the
// app origin becomes a response.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldra {

// One file of the front-end folder: its path ("/index.html") and one brotli
// stream that decompresses to the file.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> stored;
  std::size_t size;  // decompressed bytes
};

// A further script source allowed on one page (an inline script's hash).
struct PageScriptHash {
  std::string_view page;
  std::string_view source;
};

// The generated tables (config/generated/assets_data.cc).
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
extern const std::string_view kScriptHashes[];
extern const std::size_t kScriptHashCount;
extern const std::string_view kHtmlPages[];
extern const std::size_t kHtmlPageCount;
extern const PageScriptHash kPageScriptHashes[];
extern const std::size_t kPageScriptHashCount;

// The asset table (sorted by path), the script hashes and the per-page map.
class AssetProvider {
 public:
  AssetProvider(std::span<const EmbeddedAsset> table, std::vector<std::string> script_hashes,
                std::vector<PageScriptHash> page_hashes);
  // The tables compiled into the program.
  static AssetProvider embedded();

  bool contains(std::string_view path) const;
  // The file decompressed, or nothing when the path is unknown or its
  // stream is damaged. Nothing is cached.
  std::optional<std::string> get(std::string_view path) const;
  // `script_hashes` followed by the page's own inline-script hashes.
  std::vector<std::string> hashes_for(std::string_view page) const;
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  std::span<const EmbeddedAsset> table() const { return table_; }

 private:
  const EmbeddedAsset* find(std::string_view path) const;

  std::span<const EmbeddedAsset> table_;
  std::vector<std::string> script_hashes_;
  std::vector<PageScriptHash> page_hashes_;
};

// Brotli decompression through small fixed buffers; nothing on a bad stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored);

// The asset a request path names, after the lookup rules: one trailing "/"
// dropped, percent-escapes decoded, "" → "index.html", then the path, the
// path + ".html", the path + "/index.html" and "/index.html" in turn.
std::optional<std::string> resolve_asset_path(const AssetProvider& assets, std::string_view request_path);

// Content type by file extension.
std::string_view content_type_for(std::string_view path);

// The policy header for a page: the configured directives, with 'self' and
// the hashes appended to script-src when there are hashes.
std::string page_policy(std::string_view configured, std::span<const std::string> script_hashes);

struct ServedAsset {
  std::string path;  // the asset that answered
  std::string body;
  std::string content_type;
  std::optional<std::string> policy;  // "Content-Security-Policy", HTML only
};

// The whole answer to a request of the app origin, or nothing (not found or
// not decompressible). `policy` empty means no policy is configured.
std::optional<ServedAsset> serve_asset(const AssetProvider& assets, std::string_view request_path,
                                       std::string_view policy);

}  // namespace keldra
