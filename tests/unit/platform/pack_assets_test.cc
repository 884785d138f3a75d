// The build step that packs the front end, run on a small folder.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "base/codec.h"
#include "support/test_support.h"
#include "tools/pack_assets_preload.h"

namespace keldra {
namespace {

std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64_encode({digest, len}) + "'";
}

TEST(PackAssetsTest, HashesScriptsAndInlineScriptsOfPages) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "ui" / "fonts");
  std::filesystem::create_directories(dir / "ui" / ".git");
  test::write_file(dir / "ui" / "index.html",
                   "<html><head><script type=\"module\" src=\"main.js\"></script>"
                   "<SCRIPT>boot()</SCRIPT><script data-src=\"x\">late()</script></head></html>");
  test::write_file(dir / "ui" / "main.js", "import './i18n.js';");
  test::write_file(dir / "ui" / "i18n.js", "export const I18N = {};");
  test::write_file(dir / "ui" / "fonts" / "OFL.txt", "licence");
  test::write_file(dir / "ui" / ".git" / "HEAD", "ref");
  test::write_file(dir / "ui" / ".swp", "x");

  const std::string cmd = std::string(KELDRA_PACK_ASSETS) + " " + (dir / "ui").string() + " " +
                          (dir / "out.cc").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string out = test::read_file(dir / "out.cc");

  const std::string scripts = out.substr(out.find("kScriptHashes[]"));
  EXPECT_NE(scripts.find(sha256_source("export const I18N = {};") + "\",\n  \"" +
                         sha256_source("import './i18n.js';")),
            std::string::npos)
      << "scripts in path order";
  EXPECT_NE(out.find("kScriptHashCount = 2;"), std::string::npos);
  EXPECT_NE(out.find("{\"/index.html\", \"" + sha256_source("boot()") + "\"}"), std::string::npos);
  EXPECT_NE(out.find("{\"/index.html\", \"" + sha256_source("late()") + "\"}"), std::string::npos);
  EXPECT_NE(out.find("kPageScriptHashCount = 2;"), std::string::npos);  // not the external one
  EXPECT_NE(out.find("\"/fonts/OFL.txt\""), std::string::npos);
  EXPECT_NE(out.find("kEmbeddedAssetCount = 4;"), std::string::npos);  // dot files left out
  EXPECT_EQ(out.find(".git"), std::string::npos);

  const std::string missing = std::string(KELDRA_PACK_ASSETS) + " " + (dir / "none").string() + " " +
                              (dir / "out2.cc").string() + " 2>/dev/null";
  EXPECT_NE(std::system(missing.c_str()), 0);
}

// Pages name, in their head, every module their module scripts reach and
// every font their stylesheets declare; only files of the folder, each once.
TEST(PackAssetsTest, PreloadHintsNameTheModuleGraphAndTheFonts) {
  const pack::Files files = {
      {"/main.js",
       "import { a } from './a.js';\n"
       "// import './ghost.js';\n"
       "const s = \"from './ghost.js'\"; /* import './ghost.js' */\n"
       "import('./lazy.js'); import './missing.js';"},
      {"/a.js", "export { b } from \"./sub/b.js\"; import{a as x}from'./a.js';"},
      {"/sub/b.js", "import '../c.js'; import '../main.js'; import 'https://elsewhere/x.js';"},
      {"/c.js", "export const c = 1;"},
      {"/ghost.js", ""},
      {"/lazy.js", ""},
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
  EXPECT_EQ(pack::with_preload_hints("/index.html", page, files),
            head +
                "<link rel=\"modulepreload\" href=\"/a.js\">\n"
                "<link rel=\"modulepreload\" href=\"/sub/b.js\">\n"
                "<link rel=\"modulepreload\" href=\"/c.js\">\n"
                "<link rel=\"preload\" href=\"/fonts/a.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>\n"
                "<link rel=\"preload\" href=\"/fonts/b.woff\" as=\"font\" type=\"font/woff\" crossorigin>\n"
                "</HEAD><body></body></html>");

  const std::string classic = "<head><script src=\"main.js\"></script></head>";
  EXPECT_EQ(pack::with_preload_hints("/index.html", classic, files), classic) << "not a module script";
  const std::string no_head = "<script type=\"module\" src=\"main.js\"></script>";
  EXPECT_EQ(pack::with_preload_hints("/index.html", no_head, files), no_head);
}

}  // namespace
}  // namespace keldra
