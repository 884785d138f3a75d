// The build step that packs the front end, run on a small folder.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>

#include "base/codec.h"
#include "support/test_support.h"
#include "tools/pack_assets_bundle.h"
#include "tools/pack_assets_js.h"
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

  // The page's entry module is served joined with what it imports.
  const auto joined =
      pack::joined_modules("/main.js", {{"/main.js", "import './i18n.js';"}, {"/i18n.js", "export const I18N = {};"}});
  ASSERT_TRUE(joined.has_value()) << joined.error();
  const std::string scripts = out.substr(out.find("kScriptHashes[]"));
  EXPECT_NE(scripts.find(sha256_source("export const I18N = {};") + "\",\n  \"" + sha256_source(*joined)),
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

// The front end's modules served as one: dependencies first, in the order
// of the imports, each once; imports and export words gone, a renamed
// import declared once; a name a module also declares inside is its own.
TEST(PackAssetsTest, JoinedModulesRunInImportOrderInOneScope) {
  const pack::Files files = {
      {"/main.js",
       "import { a } from \"./a.js\";\n"
       "import {\n  b,\n  shared as s,\n} from './b.js';\n"
       "export const main = a() + b + s;\n"},
      {"/a.js",
       "import { shared as s } from \"./b.js\";\nimport \"./c.js\";\n"
       "export async function a(b) { return s + b / 2 / 1; }\n"},
      {"/b.js", "export const shared = 1;\nexport let b = 2;"},
      {"/c.js", "const r = /[\"'/]/g; // import './nowhere.js'\nconst t = `${`${r}`}}`;\n"},
  };
  const auto joined = pack::joined_modules("/main.js", files);
  ASSERT_TRUE(joined.has_value()) << joined.error();
  EXPECT_EQ(*joined,
            "// /b.js\nconst shared = 1;\nlet b = 2;\n"
            "// /c.js\nconst r = /[\"'/]/g; // import './nowhere.js'\nconst t = `${`${r}`}}`;\n"
            "// /a.js\nconst s = shared;\n\nasync function a(b) { return s + b / 2 / 1; }\n"
            "// /main.js\n\n\nconst main = a() + b + s;\n");
}

// The front end itself is served joined: a change to it that could not be
// joined would load it module by module again.
TEST(PackAssetsTest, TheFrontEndJoins) {
  pack::Files files;
  for (const auto& entry : std::filesystem::directory_iterator(KELDRA_FRONT_END))
    if (entry.is_regular_file()) files.emplace("/" + entry.path().filename().string(), test::read_file(entry.path()));
  const auto entries = pack::module_scripts("/index.html", files.at("/index.html"));
  ASSERT_FALSE(entries.empty());
  for (const std::string& entry : entries) {
    const auto joined = pack::joined_modules(entry, files);
    EXPECT_TRUE(joined.has_value()) << entry << ": " << joined.error();
  }
}

// Whatever could run otherwise in one scope leaves the modules apart.
TEST(PackAssetsTest, ModulesThatCannotShareOneScopeStayApart) {
  struct Case {
    const char* main;
    const char* other;  // /b.js
    const char* why;
  };
  const Case cases[] = {
      {"export default 1;", "", "export form"},
      {"const x = 1; export { x };", "", "export form"},
      {"export { y } from './b.js';", "export const y = 1;", "export form"},
      {"import * as b from './b.js';", "", "import form"},
      {"import b from './b.js';", "export const b = 1;", "import form"},
      {"const m = import('./b.js');", "", "import()"},
      {"const u = import.meta.url;", "", "import()"},
      {"const { x } = globalThis;", "", "pattern"},
      {"if (globalThis.x) { var v = 1; }", "", "var"},
      {"const s = \"open;", "", "unclosed string"},
      {"import './b.js'; function f() {}", "function f() {}", "f is declared by"},
      {"import { nope } from './b.js';", "export const yes = 1;", "does not export"},
      {"import { b as c } from './b.js';", "export let b = 1;", "may change"},
      {"import './b.js'; open();", "export function open() {}", "names open of /b.js"},
      {"import './b.js';", "import './main.js';", "cycle"},
      {"import './none.js';", "", "not a file"},
  };
  for (const Case& c : cases) {
    const auto joined = pack::joined_modules("/main.js", {{"/main.js", c.main}, {"/b.js", c.other}});
    ASSERT_FALSE(joined.has_value()) << c.main;
    EXPECT_NE(joined.error().find(c.why), std::string::npos) << c.main << ": " << joined.error();
  }
}

}  // namespace
}  // namespace keldra
