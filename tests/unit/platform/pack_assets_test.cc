// The build step that packs the front end, run on a small folder and a
// bundle as the bundler would leave it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>

#include "base/codec.h"
#include "support/test_support.h"
#include "tools/pack_assets_bundle.h"
#include "tools/pack_assets_preload.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

// Matches the hash-source form that the generated output is searched for: base64 of the SHA-256
// digest, wrapped as 'sha256-...'.
std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64_encode({digest, len}) + "'";
}

int run_packer(const fs::path& ui, const fs::path& bundle, const fs::path& shipped, const fs::path& out) {
  // Runs the packer named by KELDRA_PACK_ASSETS with the front-end folder, the bundle folder, the
  // folder of shipped files and the output source path. Its error output is discarded, and the
  // shell status is returned, zero on success.
  const std::string cmd = std::string(KELDRA_PACK_ASSETS) + " " + ui.string() + " " + bundle.string() + " " +
                          shipped.string() + " " + out.string() + " 2>/dev/null";
  return std::system(cmd.c_str());
}

// Metafile paths are relative to the front-end folder, where the build runs
// the bundler.
const char kMeta[] = R"({"inputs": {"main.js": {"bytes": 1}}, "outputs": {
  "../bundle/main.js": {"imports": [{"path": "../bundle/chunk.js", "kind": "import-statement"},
                                    {"path": "../bundle/lazy.js", "kind": "dynamic-import"}],
                        "entryPoint": "main.js", "bytes": 9},
  "../bundle/chunk.js": {"imports": [], "bytes": 9},
  "../bundle/lazy.js": {"imports": [{"path": "../bundle/chunk.js", "kind": "import-statement"}], "bytes": 9},
  "../bundle/other.js": {"imports": [], "entryPoint": "other.js", "bytes": 9},
  "../bundle/main.js.map": {"imports": [], "bytes": 9}}})";

// What ships: the folder's files but its scripts, and the bundle outputs
// the page reaches in their place; the scripts' hashes are exactly theirs.
TEST(PackAssetsTest, ShipsThePageWithTheBundleItReaches) {
  test::TempDir dir;
  fs::create_directories(dir / "ui" / "fonts");
  // Neither the .git folder nor the .swp file may ship. fonts/OFL.txt ships even though nothing
  // refers to it.
  fs::create_directories(dir / "ui" / ".git");
  fs::create_directories(dir / "bundle");
  // The page has one module script, one inline script in capitals, and one inline script with a
  // data-src attribute but no src. Only the two inline scripts get page hashes.
  test::write_file(dir / "ui" / "index.html",
                   "<html><head><link rel=\"stylesheet\" href=\"styles.css\">"
                   "<script type=\"module\" src=\"main.js\"></script>"
                   "<SCRIPT>boot()</SCRIPT><script data-src=\"x\">late()</script></head></html>");
  test::write_file(dir / "ui" / "styles.css", "@font-face { src: url(fonts/a.woff2); }");
  // The folder's scripts do not ship. main.js is replaced by the bundle's main.js, and util.js is
  // not replaced at all.
  test::write_file(dir / "ui" / "main.js", "import './util.js';");
  test::write_file(dir / "ui" / "util.js", "export const u = 1;");
  test::write_file(dir / "ui" / "fonts" / "a.woff2", "font");
  test::write_file(dir / "ui" / "fonts" / "OFL.txt", "licence");
  test::write_file(dir / "ui" / ".git" / "HEAD", "ref");
  test::write_file(dir / "ui" / ".swp", "x");
  // other.js is not reached from the page and main.js.map is not a script, so neither ships.
  for (const char* name : {"main.js", "chunk.js", "lazy.js", "other.js", "main.js.map"})
    test::write_file(dir / "bundle" / name, std::string("// bundled ") + name);
  test::write_file(dir / "bundle" / "meta.json", kMeta);

  // A stale file of an earlier run goes.
  fs::create_directories(dir / "page");
  test::write_file(dir / "page" / "util.js", "stale");
  // The util.js left in the page folder by the earlier run must be gone afterwards.
  ASSERT_EQ(run_packer(dir / "ui", dir / "bundle", dir / "page", dir / "out.cc"), 0);
  const std::string out = test::read_file(dir / "out.cc");

  std::vector<std::string> shipped;
  // Lists what landed in the page folder, relative to that folder with forward slashes, and sorts
  // it for the comparison.
  for (const auto& e : fs::recursive_directory_iterator(dir / "page"))
    if (e.is_regular_file()) shipped.push_back(fs::relative(e.path(), dir / "page").generic_string());
  std::sort(shipped.begin(), shipped.end());
  // The seven files are the folder's files without its scripts, plus main, chunk and lazy from the
  // bundle.
  EXPECT_EQ(shipped, (std::vector<std::string>{"chunk.js", "fonts/OFL.txt", "fonts/a.woff2", "index.html", "lazy.js",
                                               "main.js", "styles.css"}));
  // Each shipped file has a record starting with {"/path", in the generated source.
  for (const std::string& path : shipped) EXPECT_NE(out.find("{\"/" + path + "\", "), std::string::npos) << path;
  EXPECT_NE(out.find("kEmbeddedAssetCount = 7;"), std::string::npos);
  EXPECT_EQ(out.find(".git"), std::string::npos);

  const std::string scripts = out.substr(out.find("kScriptHashes[]"));
  // From kScriptHashes on, the three bundle scripts' hashes appear in path order: chunk, lazy,
  // main.
  EXPECT_NE(scripts.find(sha256_source("// bundled chunk.js") + "\",\n  \"" + sha256_source("// bundled lazy.js") +
                         "\",\n  \"" + sha256_source("// bundled main.js")),
            std::string::npos)
      << "scripts in path order";
  EXPECT_NE(out.find("kScriptHashCount = 3;"), std::string::npos);
  // Inline scripts are hashed by the text between their tags and recorded under their page.
  EXPECT_NE(out.find("{\"/index.html\", \"" + sha256_source("boot()") + "\"}"), std::string::npos);
  EXPECT_NE(out.find("{\"/index.html\", \"" + sha256_source("late()") + "\"}"), std::string::npos);
  EXPECT_NE(out.find("kPageScriptHashCount = 2;"), std::string::npos);  // not the external one

  // The page names what its script fetches with it, and its font; not what it may fetch later.
  const std::string page = test::read_file(dir / "page" / "index.html");
  // chunk.js is a static import of main.js, so it gets modulepreload; lazy.js is only a dynamic
  // import and is not named. The font from styles.css gets a preload, and all hints go just before
  // </head>.
  EXPECT_NE(page.find("<link rel=\"modulepreload\" href=\"/chunk.js\">\n"
                      "<link rel=\"preload\" href=\"/fonts/a.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
                      "</head>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("lazy.js"), std::string::npos);

  // A page whose script the bundle lacks is not packed; nor is a folder that is not there.
  test::write_file(dir / "ui" / "index.html", "<script type=\"module\" src=\"util.js\"></script>");
  // util.js is not a bundle entry, so this packing fails. A missing folder fails as well, and
  // neither run leaves the output file behind.
  EXPECT_NE(run_packer(dir / "ui", dir / "bundle", dir / "page", dir / "out2.cc"), 0);
  EXPECT_NE(run_packer(dir / "none", dir / "bundle", dir / "page", dir / "out2.cc"), 0);
  EXPECT_FALSE(fs::exists(dir / "out2.cc"));
}

// A metafile the packer cannot account for stops the build.
TEST(PackAssetsTest, MetafilesThatDoNotDescribeASelfContainedBundleAreRefused) {
  struct Case {
    const char* json;
    const char* why;
  };
  // Each bad metafile is refused with an error that contains the reason shown.
  const Case cases[] = {
      {"[]", "not a bundler metafile"},
      {R"({"outputs": {"../b/a.js": {"imports": []}}})", "outside the output folder"},
      {R"({"outputs": {"a.js": {}}})", "no import list"},
      {R"({"outputs": {"a.js": {"imports": [{"path": "x.js", "kind": "import-statement"}]}}})", "no script"},
      {R"({"outputs": {"a.js": {"imports": [{"path": "https://cdn/x.js", "kind": "import-statement",
                                             "external": true}]}}})",
       "not in the bundle"},
  };
  for (const Case& c : cases) {
    // With both folders the same, ../b/a.js falls outside the output folder.
    const auto bundle = pack::read_metafile(c.json, "/ui", "/ui");
    ASSERT_FALSE(bundle.has_value()) << c.json;
    EXPECT_NE(bundle.error().find(c.why), std::string::npos) << c.json << ": " << bundle.error();
  }
  // The metafile paths resolve against /w/ui, and ../bundle/... lands in /w/bundle, so outputs are
  // named from the bundle root.
  const auto bundle = pack::read_metafile(kMeta, "/w/ui", "/w/bundle");
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  // Reaching from /main.js follows both static and dynamic imports. chunk.js is listed once, even
  // though lazy.js imports it too.
  EXPECT_EQ(pack::reached_outputs({"/main.js"}, *bundle),
            (std::vector<std::string>{"/main.js", "/chunk.js", "/lazy.js"}));
  // The map file is not a script, so starting from it fails.
  EXPECT_FALSE(pack::reached_outputs({"/main.js.map"}, *bundle).has_value());
}

// Pages name, in their head, every output their module scripts fetch with
// them and every font their stylesheets declare; only files of the folder,
// each once.
TEST(PackAssetsTest, PreloadHintsNameStaticImportsAndFonts) {
  // Each output lists its static imports and then its dynamic ones. a.js and sub/b.js import each
  // other, so the walk must stop at a cycle.
  const pack::Bundle bundle = {
      {"/main.js", {{"/a.js"}, {"/lazy.js"}}},
      {"/a.js", {{"/sub/b.js", "/main.js"}, {}}},
      {"/sub/b.js", {{"/a.js"}, {}}},
      {"/lazy.js", {{"/sub/b.js"}, {}}},
  };
  // The stylesheet holds an image url that is not a font, fonts written in double quotes, in
  // single quotes with spaces and bare, one font missing from Files, a repeated font and an
  // upper-case @FONT-FACE.
  const pack::Files files = {
      {"/styles.css",
       "body { background: url(img.png); }\n"
       "@font-face { font-family: A; src: url(\"fonts/a.woff2\") format(\"woff2\"); }\n"
       "@FONT-FACE { src: url( 'fonts/b.woff' ), url(fonts/none.woff2); }\n"
       "@font-face { src: url(fonts/a.woff2); }"},
      {"/img.png", ""},
      {"/fonts/a.woff2", ""},
      {"/fonts/b.woff", ""},
  };
  const std::string head =
      "<html><head><link rel=\"stylesheet\" href=\"styles.css\"><script type=\"module\" src=\"main.js\"></script>";
  const std::string page = head + "</HEAD><body></body></html>";
  EXPECT_EQ(pack::with_preload_hints("/index.html", page, files, bundle),
            head +
                "<link rel=\"modulepreload\" href=\"/a.js\">\n"
                "<link rel=\"modulepreload\" href=\"/sub/b.js\">\n"
                "<link rel=\"preload\" href=\"/fonts/a.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
                "<link rel=\"preload\" href=\"/fonts/b.woff\" as=\"font\" type=\"font/woff\" crossorigin>\n"
                "</HEAD><body></body></html>");

  const std::string classic = "<head><script src=\"main.js\"></script></head>";
  // A classic script, one without type="module", gets no hints.
  EXPECT_EQ(pack::with_preload_hints("/index.html", classic, files, bundle), classic) << "not a module script";
  const std::string no_head = "<script type=\"module\" src=\"main.js\"></script>";
  // Without a head element the page comes back unchanged.
  EXPECT_EQ(pack::with_preload_hints("/index.html", no_head, files, bundle), no_head);
}

}  // namespace
}  // namespace keldra
