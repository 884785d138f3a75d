/*
 * Tests the asset provider that serves brotli-compressed front-end files: path lookup,
 * decompression, content types, the security policy for each page, and the table built into the
 * binary. The fixture compresses a few bodies with the brotli encoder and builds EmbeddedAsset
 * records from its own vectors. serve_asset resolves a request path and returns the body, the
 * content type and, for pages only, a policy with script hashes added.
 */
#include "config/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/codec.h"
#include "config/app_context.h"

namespace keldra {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  // size goes in as the buffer's capacity and comes back as the number of bytes written, and the
  // vector is then cut to that length.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small front end: the stored streams live as long as the fixture.
class AssetsTest : public ::testing::Test {
 protected:
  AssetsTest() {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/about.html", "<p>about</p>"},
        {"/fonts/OFL.txt", "licence"},
        {"/index.html", "<!doctype html><p>page</p>"},
        {"/main.js", std::string(10'000, 'x') + "tail"},  // longer than one 4 KiB buffer
        {"/sub/index.html", "<p>sub</p>"},
    };
    // paths_, stored_ and bodies_ are filled completely before table_ is built, so no later
    // push_back moves the storage the records are made from.
    for (const auto& [path, body] : files) {
      paths_.push_back(path);
      stored_.push_back(compress(body));
      bodies_.push_back(body);
    }
    // Each record carries the uncompressed body size, not the compressed one.
    for (std::size_t i = 0; i < files.size(); ++i) table_.push_back({paths_[i], stored_[i], bodies_[i].size()});
  }

  AssetProvider provider() {
    // Two script hashes apply to every page, plus one more that applies only to /about.html.
    return AssetProvider(table_, {"'sha256-A'", "'sha256-B'"}, {{"/about.html", "'sha256-C'"}});
  }

  std::vector<std::string> paths_, bodies_;
  std::vector<std::vector<std::uint8_t>> stored_;
  std::vector<EmbeddedAsset> table_;
};

TEST_F(AssetsTest, LookupRules) {
  const AssetProvider assets = provider();
  // A path is tried as written, then with ".html" added, then with "/index.html" added; when none
  // of these is in the table, /index.html is returned.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/main.js", "/main.js"},
      {"/main.js/", "/main.js"},    // one trailing slash dropped
      {"/%6Dain.js", "/main.js"},   // escapes decoded
      {"/about", "/about.html"},    // + ".html"
      {"/sub", "/sub/index.html"},  // + "/index.html"
      {"/sub/", "/sub/index.html"},
      {"/settings", "/index.html"},  // unknown: the page
      {"/fonts/OFL.txt", "/fonts/OFL.txt"},
      {"/%zz", "/index.html"},  // a malformed escape stays as written
  };
  for (const auto& [request, expected] : cases) {
    auto got = resolve_asset_path(assets, request);
    ASSERT_TRUE(got.has_value()) << request;
    EXPECT_EQ(*got, expected) << request;
  }
  // With no files, even the fallback page is missing, so lookup returns nothing.
  const AssetProvider empty({}, {}, {});
  EXPECT_FALSE(resolve_asset_path(empty, "/").has_value());
}

TEST_F(AssetsTest, DecompressesWholeFilesAndRefusesDamagedStreams) {
  const AssetProvider assets = provider();
  // Every body comes back whole, including the one longer than one buffer.
  for (std::size_t i = 0; i < bodies_.size(); ++i) EXPECT_EQ(assets.get(paths_[i]), bodies_[i]) << paths_[i];
  EXPECT_FALSE(assets.get("/missing").has_value());

  // A cut stream, a stream with bytes after its end, and random bytes are all refused instead of
  // giving partial output.
  std::vector<std::uint8_t> truncated = stored_[3];
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(brotli_decompress(truncated).has_value());
  std::vector<std::uint8_t> trailing = stored_[3];
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing).has_value());
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
}

TEST_F(AssetsTest, PolicyOnPagesOnly) {
  const AssetProvider assets = provider();
  // An unknown path resolves to the page, which gets the configured policy with both shared hashes
  // added after 'self' in script-src.
  auto page = serve_asset(assets, "/settings", kContentSecurityPolicy);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  ASSERT_TRUE(page->policy.has_value());
  EXPECT_EQ(*page->policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; "
            "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");

  auto about = serve_asset(assets, "/about", kContentSecurityPolicy);  // its own inline-script hash too
  ASSERT_TRUE(about && about->policy);
  // /about.html's own hash comes after the two shared ones.
  EXPECT_NE(about->policy->find("script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C';"), std::string::npos);

  // Assets that are not HTML get the types shown and no policy at all.
  const std::pair<std::string_view, std::string_view> others[] = {{"/main.js", "text/javascript"},
                                                                  {"/fonts/OFL.txt", "text/plain"}};
  for (const auto& [path, type] : others) {
    auto asset = serve_asset(assets, path, kContentSecurityPolicy);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->content_type, type);
    EXPECT_FALSE(asset->policy.has_value()) << path;
  }
  // An empty configured policy gives no policy, even for the page.
  auto unconfigured = serve_asset(assets, "/", "");
  ASSERT_TRUE(unconfigured.has_value());
  EXPECT_FALSE(unconfigured->policy.has_value());
}

TEST(PagePolicyTest, AddsSelfAndHashesToScriptSrcOnly) {
  const std::vector<std::string> hashes = {"'sha256-A'"};
  // page_policy trims and collapses spaces, drops empty directives, and adds 'self' and the hashes
  // to script-src only. With no hashes the text stays as given, and a policy without script-src is
  // left alone.
  EXPECT_EQ(page_policy(" script-src   https://x ;; style-src 'self' ", hashes),
            "script-src https://x 'self' 'sha256-A'; style-src 'self'");
  EXPECT_EQ(page_policy("script-src 'self'; img-src data:", {}), "script-src 'self'; img-src data:");
  EXPECT_EQ(page_policy("default-src 'none'", hashes), "default-src 'none'");
}

// A CSP hash source is base64 of the SHA-256 digest, wrapped as 'sha256-...'.
std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64_encode({digest, len}) + "'";
}

// The packed front end: every file decompresses to its recorded size, and
// the policy's script hashes are those of the scripts as served.
TEST(EmbeddedAssetsTest, TableMatchesTheFiles) {
  // The real embedded table: each body's size must match its record, and script_hashes must list
  // the digests of the .js files in table order.
  const AssetProvider assets = AssetProvider::embedded();
  ASSERT_FALSE(assets.table().empty());
  ASSERT_TRUE(assets.contains("/index.html"));
  std::vector<std::string> script_digests;
  for (const EmbeddedAsset& a : assets.table()) {
    auto body = assets.get(a.path);
    ASSERT_TRUE(body.has_value()) << a.path;
    EXPECT_EQ(body->size(), a.size) << a.path;
    if (a.path.ends_with(".js")) script_digests.push_back(sha256_source(*body));
  }
  EXPECT_EQ(assets.script_hashes(), script_digests);
  // The order must be strictly increasing, so no two records share a path.
  for (std::size_t i = 1; i < assets.table().size(); ++i)
    EXPECT_LT(assets.table()[i - 1].path, assets.table()[i].path);  // sorted for the lookup
}

}  // namespace
}  // namespace keldra
