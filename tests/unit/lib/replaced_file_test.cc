// A store file that another program put in place while the store was open
// (a file-sync client, a copy by hand) is kept beside it before the next
// save writes over it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <utility>

#include "command_harness.h"
#include "totp/file.h"
#include "unit/totp/totp_fixture.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::resolved;
using test::Step;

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
  for (const fs::path& folder : {h.data, h.dir / "moved" / "Keldra", shared}) {
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      for (const char* left : {".replaced-", ".tmp", ".old-"}) {
        EXPECT_EQ(name.find(left), std::string::npos) << e.path();
      }
    }
  }
}

// Another program's file that lands while a save is under way, after any
// look the save could take first, is kept all the same.
TEST(ReplacedFileDuringASave, IsKeptForBothStores) {
  ScopedKdfCosts costs{kCheap};
  test::CommandHarness h;
  // Puts `bytes` at `path` at the first fsync once armed: the save's own,
  // of its temp file, before that is put in place.
  struct LandsAtFsync : FileOps {
    std::mutex mu;
    fs::path path;
    std::string bytes;
    int fsync(int fd) noexcept override {
      {
        std::lock_guard hold(mu);
        if (!path.empty()) replace_file(std::exchange(path, {}), bytes, Way::NewFile);
      }
      return FileOps::fsync(fd);
    }
  };
  ASSERT_EQ(h.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
            resolved("null"));
  ASSERT_EQ(h.call("create_totp", R"({"masterPassword":"pw","withRecovery":false})"), resolved("null"));
  const struct {
    const char* name;
    const char* command;
    const char* args;
  } stores[] = {
      {"vault.keldra", "add_entry", R"({"input":["Mine","me","y","",""]})"},
      {"totp.keldra", "add_totp", R"({"input":["Mine","I","JBSWY3DP",6,30]})"},
  };
  for (const auto& store : stores) {
    SCOPED_TRACE(store.name);
    LandsAtFsync ops;
    ops.path = h.data / store.name;
    ops.bytes = std::string("theirs: ") + store.name;
    {
      ScopedFileOps scope(ops);
      ASSERT_TRUE(h.call(store.command, store.args).ok);
    }
    const std::vector<fs::path> kept = kept_copies(h.data, std::string(store.name) + ".replaced-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_all(kept[0]), ops.bytes);
    // The save knows its own file: the next one keeps nothing more.
    ASSERT_TRUE(h.call(store.command, store.args).ok);
    EXPECT_EQ(kept_copies(h.data, std::string(store.name) + ".replaced-").size(), 1u);
  }
  const Step reopen[] = {
      {"lock_vault", "{}", true, "null"},
      {"lock_totp", "{}", true, "null"},
      {"unlock_vault", R"({"masterPassword":"pw"})", true, "null"},
      {"unlock_totp", R"({"masterPassword":"pw"})", true, "null"},
      {"list_entries", "{}", true, R"(~\[\{.*"name":"Mine".*"name":"Mine".*\}\])"},
      {"list_totp", "{}", true, R"(~\[\{.*"label":"Mine".*"label":"Mine".*\}\])"},
  };
  test::run_steps(h, reopen);
}

// A file with the same bytes as ours is ours, whatever its stamp says: a
// program that rewrites the file byte for byte, or a file system whose
// inode numbers change, costs no kept copy.
TEST(ReplacedFileNot, TheSameBytesRewrittenAreNoReplacement) {
  ScopedKdfCosts costs{kCheap};
  test::CommandHarness h;
  ASSERT_EQ(h.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
            resolved("null"));
  ASSERT_EQ(h.call("create_totp", R"({"masterPassword":"pw","withRecovery":false})"), resolved("null"));
  for (Way way : {Way::NewFile, Way::InPlace}) {
    replace_file(h.data / "vault.keldra", read_all(h.data / "vault.keldra"), way);
    replace_file(h.data / "totp.keldra", read_all(h.data / "totp.keldra"), way);
    ASSERT_TRUE(h.call("add_entry", R"({"input":["Mine","me","y","",""]})").ok);
    ASSERT_TRUE(h.call("add_totp", R"({"input":["Mine","I","JBSWY3DP",6,30]})").ok);
  }
  EXPECT_TRUE(kept_copies(h.data, "vault.keldra.replaced-").empty());
  EXPECT_TRUE(kept_copies(h.data, "totp.keldra.replaced-").empty());
}

// The vault file replaced by another program, then moved: the other file
// is kept where it stood, and what moves is this process's vault.
TEST(ReplacedFile, AReplacedVaultIsKeptBeforeTheMove) {
  ScopedKdfCosts costs{kCheap};
  test::CommandHarness other;
  ASSERT_EQ(other.call("create_vault", R"({"masterPassword":"other","level":"normal","withRecovery":false})"),
            resolved("null"));
  ASSERT_TRUE(other.call("add_entry", R"({"input":["Theirs","them","x","",""]})").ok);
  const std::string theirs = read_all(other.data / "vault.keldra");

  test::CommandHarness h;
  ASSERT_EQ(h.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
            resolved("null"));
  ASSERT_TRUE(h.call("add_entry", R"({"input":["Mine","me","y","",""]})").ok);
  replace_file(h.data / "vault.keldra", theirs, Way::NewFile);
  const fs::path chosen = h.dir / "Chosen";
  fs::create_directory(chosen);
  h.dialogs.queue(chosen);
  const fs::path moved = chosen / "Keldra" / "vault.keldra";
  ASSERT_EQ(h.call("change_vault_location"), resolved("\"" + moved.string() + "\""));

  const std::vector<fs::path> kept = kept_copies(h.data, "vault.keldra.replaced-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_all(kept[0]), theirs);
  EXPECT_FALSE(fs::exists(h.data / "vault.keldra"));
  ASSERT_TRUE(h.call("add_entry", R"({"input":["After","me","z","",""]})").ok);
  EXPECT_TRUE(kept_copies(moved.parent_path(), "vault.keldra.replaced-").empty());
  const Step reopen[] = {
      {"lock_vault", "{}", true, "null"},
      {"unlock_vault", R"({"masterPassword":"pw"})", true, "null"},
      {"list_entries", "{}", true, R"(~\[\{.*"name":"Mine".*"name":"After".*\}\])"},
  };
  test::run_steps(h, reopen);
}

// Kills the process as it enters the `nth` rename of any kind (0 for the
// first), as a power cut, a logout or an update would at that instant.
struct KillAtRename : FileOps {
  int left;
  explicit KillAtRename(int nth) : left(nth) {}
  void enter() {
    if (left-- == 0) ::raise(SIGKILL);
  }
  int rename(const char* from, const char* to) noexcept override {
    enter();
    return FileOps::rename(from, to);
  }
  int rename_noreplace(const char* from, const char* to) noexcept override {
    enter();
    return FileOps::rename_noreplace(from, to);
  }
  int rename_exchange(const char* a, const char* b) noexcept override {
    enter();
    return FileOps::rename_exchange(a, b);
  }
};

// Runs `body` in a child process and gives its wait status; a body that
// returns ends the child with status 3. This process must run no thread of
// its own when it forks (no harness alive).
int run_in_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(3);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// What a store needs for the test: how to make it and another program's
// version of it (which opens with the same password, as another device's
// copy would), a change, and how to tell an entry of each.
struct CrashStore {
  const char* name;
  std::function<void(test::CommandHarness&)> create;
  std::function<std::string(test::CommandHarness&)> theirs;  // the other version's bytes
  std::string change;                                        // command of a change
  std::function<std::string(const char* label)> args;
  std::string lock, unlock, list;
};

std::vector<CrashStore> crash_stores() {
  return {
      {"vault.keldra",
       [](test::CommandHarness& h) {
         ASSERT_EQ(h.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
                   resolved("null"));
       },
       [](test::CommandHarness&) {
         test::CommandHarness other;
         EXPECT_EQ(other.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
                   resolved("null"));
         EXPECT_TRUE(other.call("add_entry", R"({"input":["Theirs","them","x","",""]})").ok);
         return read_all(other.data / "vault.keldra");
       },
       "add_entry", [](const char* label) { return std::string(R"({"input":[")") + label + R"(","me","y","",""]})"; },
       "lock_vault", "unlock_vault", "list_entries"},
      {"totp.keldra",
       [](test::CommandHarness& h) {
         ASSERT_EQ(h.call("create_totp", R"({"masterPassword":"pw","withRecovery":false})"), resolved("null"));
       },
       [](test::CommandHarness& h) {
         TotpEntry theirs = test::make_entry("AAAAAAAAAAAAAAAA", test::kRfcKey, 8);
         theirs.label = "Theirs";
         std::vector<TotpEntry> entries;
         entries.push_back(std::move(theirs));
         const fs::path elsewhere = h.dir / "theirs.keldra";
         EXPECT_TRUE(save_totp_file(elsewhere, test::make_store("pw", std::move(entries))));
         return read_all(elsewhere);
       },
       "add_totp",
       [](const char* label) { return std::string(R"({"input":[")") + label + R"(","I","JBSWY3DP",6,30]})"; },
       "lock_totp", "unlock_totp", "list_totp"},
  };
}

// The program killed as it enters each rename of a save, while another
// program's version stands at the store's place. After a restart and two
// saves nothing is lost: the other version's bytes are kept beside the
// store (or, killed before its exchange, it was what the restart opened),
// the store opens, and no temp file is left.
TEST(ReplacedFileAtACrash, AKillAtEachRenameOfASaveLosesNoFile) {
  ScopedKdfCosts costs{kCheap};
  for (const CrashStore& store : crash_stores()) {
    for (int nth = 0;; ++nth) {
      SCOPED_TRACE(std::string(store.name) + ", killed at rename #" + std::to_string(nth));
      test::TempDir home;
      std::string theirs;
      {
        test::CommandHarness h(home.path());
        store.create(h);
        ASSERT_TRUE(h.call(store.change, store.args("Mine")).ok);
        theirs = store.theirs(h);
      }
      const fs::path file = home / "share" / "com.dalbek.keldra" / store.name;
      const int status = run_in_child([&] {
        ::setenv("TMPDIR", home.path().c_str(), 1);  // its scratch folder goes with ours
        test::CommandHarness h(home.path());
        if (!h.call(store.unlock, R"({"masterPassword":"pw"})").ok) ::_exit(4);
        replace_file(file, theirs, Way::NewFile);
        KillAtRename kill(nth);
        ScopedFileOps scope(kill);
        (void)h.call(store.change, store.args("Killed"));
      });
      if (WIFEXITED(status) && WEXITSTATUS(status) == 3) break;  // the save has fewer renames
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

      test::CommandHarness h(home.path());
      ASSERT_EQ(h.call(store.unlock, R"({"masterPassword":"pw"})"), resolved("null"));
      const bool read_theirs = h.call(store.list).payload.find("Theirs") != std::string::npos;
      ASSERT_TRUE(h.call(store.change, store.args("After")).ok);
      ASSERT_TRUE(h.call(store.change, store.args("Again")).ok);
      bool kept_theirs = false;
      for (const fs::path& kept : kept_copies(file.parent_path(), std::string(store.name) + ".replaced-")) {
        kept_theirs = kept_theirs || read_all(kept) == theirs;
      }
      EXPECT_TRUE(kept_theirs || read_theirs) << "the other program's version is gone";
      EXPECT_FALSE(fs::exists(fs::symlink_status(file.string() + ".tmp")));
      ASSERT_EQ(h.call(store.lock), resolved("null"));
      ASSERT_EQ(h.call(store.unlock, R"({"masterPassword":"pw"})"), resolved("null"));
      EXPECT_NE(h.call(store.list).payload.find("Again"), std::string::npos);
      ASSERT_LT(nth, 8) << "a save of this many renames";
    }
  }
}

}  // namespace
}  // namespace keldra
