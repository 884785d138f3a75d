// The build step that packs the front end, run on a small folder.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "base/codec.h"
#include "support/test_support.h"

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

}  // namespace
}  // namespace keldra
