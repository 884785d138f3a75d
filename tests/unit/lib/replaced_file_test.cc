// A store file that another program put in place while the store was open
// (a file-sync client, a copy by hand) is kept beside it before the next
// save writes over it.
#include <gtest/gtest.h>

#include <fstream>

#include "command_harness.h"
#include "totp/file.h"
#include "unit/totp/totp_fixture.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::resolved;

constexpr KdfCostTable kCheap{{8, 1, 1}, {8, 1, 1}, {8, 1, 1}, {8, 1, 1}};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The files in `dir` whose names start with `prefix`.
std::vector<fs::path> kept_copies(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  }
  return out;
}

enum class Way { NewFile, InPlace };

// Puts `bytes` at `path` as a file-sync client would (a new file moved over
// it) or as an editor writing in place.
void replace_file(const fs::path& path, const std::string& bytes, Way way) {
  const fs::path written = way == Way::NewFile ? fs::path(path.string() + ".incoming") : path;
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  if (way == Way::NewFile) fs::rename(written, path);
}

class ReplacedFile : public ::testing::TestWithParam<Way> {
 protected:
  ScopedKdfCosts costs{kCheap};
  test::CommandHarness h;
};

TEST_P(ReplacedFile, VaultKeepsTheOtherFile) {
  const fs::path vault = h.data / "vault.keldra";
  // Another vault, under another password.
  test::CommandHarness other;
  ASSERT_EQ(other.call("create_vault", R"({"masterPassword":"other","level":"normal","withRecovery":false})"),
            resolved("null"));
  ASSERT_TRUE(other.call("add_entry", R"({"input":["Theirs","them","x","",""]})").ok);
  const std::string theirs = read_all(other.data / "vault.keldra");

  ASSERT_EQ(h.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
            resolved("null"));
  ASSERT_TRUE(h.call("add_entry", R"({"input":["Mine","me","y","",""]})").ok);
  ASSERT_TRUE(h.call("add_entry", R"({"input":["Second","me","z","",""]})").ok);
  EXPECT_TRUE(kept_copies(h.data, "vault.keldra.replaced-").empty()) << "our own saves are no replacement";

  replace_file(vault, theirs, GetParam());
  ASSERT_TRUE(h.call("add_entry", R"({"input":["Third","me","w","",""]})").ok);
  ASSERT_TRUE(h.call("add_entry", R"({"input":["Fourth","me","v","",""]})").ok);

  const std::vector<fs::path> kept = kept_copies(h.data, "vault.keldra.replaced-");
  ASSERT_EQ(kept.size(), 1u) << "kept once, not again at the next save";
  EXPECT_TRUE(std::regex_match(kept[0].filename().string(),
                               std::regex(R"(vault\.keldra\.replaced-\d{8}T\d{6}Z)")));
  EXPECT_EQ(read_all(kept[0]), theirs);
  // Ours holds what this process saved; theirs still opens with its password.
  ASSERT_EQ(h.call("lock_vault"), resolved("null"));
  ASSERT_EQ(h.call("unlock_vault", R"({"masterPassword":"pw"})"), resolved("null"));
  const Answer list = h.call("list_entries");
  for (const char* name : {"Mine", "Second", "Third", "Fourth"}) {
    EXPECT_NE(list.payload.find(name), std::string::npos) << name;
  }
  fs::rename(kept[0], vault);
  EXPECT_EQ(h.call("unlock_vault", R"({"masterPassword":"other"})"), resolved("null"));
  EXPECT_NE(h.call("list_entries").payload.find("Theirs"), std::string::npos);
}

TEST_P(ReplacedFile, AuthenticatorKeepsTheOtherFile) {
  fs::create_directories(h.data);
  const fs::path store = h.data / "totp.keldra";
  ASSERT_TRUE(save_totp_file(store, test::make_store("pw", {})));
  ASSERT_EQ(h.call("unlock_totp", R"({"masterPassword":"pw"})"), resolved("null"));
  ASSERT_TRUE(h.call("add_totp", R"({"input":["Mine","I","JBSWY3DP",6,30]})").ok);

  std::vector<TotpEntry> entries;
  entries.push_back(test::make_entry("AAAAAAAAAAAAAAAA", test::kRfcKey, 8));
  const fs::path elsewhere = h.dir / "theirs.keldra";
  ASSERT_TRUE(save_totp_file(elsewhere, test::make_store("other", std::move(entries))));
  const std::string theirs = read_all(elsewhere);
  replace_file(store, theirs, GetParam());
  ASSERT_TRUE(h.call("add_totp", R"({"input":["Again","I","JBSWY3DP",6,30]})").ok);

  const std::vector<fs::path> kept = kept_copies(h.data, "totp.keldra.replaced-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_all(kept[0]), theirs);
  ASSERT_EQ(h.call("lock_totp"), resolved("null"));
  ASSERT_EQ(h.call("unlock_totp", R"({"masterPassword":"pw"})"), resolved("null"));
  const Answer list = h.call("list_totp");
  EXPECT_NE(list.payload.find("Mine"), std::string::npos);
  EXPECT_NE(list.payload.find("Again"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedFile, ::testing::Values(Way::NewFile, Way::InPlace),
                         [](const auto& info) { return info.param == Way::NewFile ? "NewFile" : "InPlace"; });

// Saves of every kind, a sync pass, a move and a second unlock: none of
// them takes the process's own file for another program's.
TEST(ReplacedFileNot, OurOwnSavesAreNeverKept) {
  ScopedKdfCosts costs{kCheap};
  test::CommandHarness h;
  const fs::path shared = h.dir / "shared";
  fs::create_directories(shared);
  const test::Step steps[] = {
      {"create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":true})", true, "~.*"},
      {"add_entry", R"({"input":["A","me","x","",""]})", true, "~.*"},
      {"unlock_vault", R"({"masterPassword":"pw"})", true, "null"},
      {"add_entry", R"({"input":["B","me","x","",""]})", true, "~.*"},
      {"change_master_password", R"({"current":"pw","new":"pw2"})", true, "null"},
      {"sync_enable", "{}", true, "~.*"},
      {"sync_now", "{}", true, "true"},
      {"create_group", R"({"name":"G"})", true, "null"},
      {"change_vault_location", "{}", true, "~.*"},
      {"add_entry", R"({"input":["C","me","x","",""]})", true, "~.*"},
  };
  h.dialogs.queue(shared);
  h.dialogs.queue(h.dir / "moved");
  fs::create_directories(h.dir / "moved");
  test::run_steps(h, steps);
  EXPECT_TRUE(kept_copies(h.data, "vault.keldra.replaced-").empty());
  EXPECT_TRUE(kept_copies(h.dir / "moved" / "Keldra", "vault.keldra.replaced-").empty());
}

}  // namespace
}  // namespace keldra
