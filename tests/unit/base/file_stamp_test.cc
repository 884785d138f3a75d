#include "base/file_stamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNoon = 1'781'697'600;  // 2026-06-17T12:00:00Z

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FileStamp, TellsAnotherFileAtThePath) {
  test::TempDir dir;
  const fs::path f = dir / "vault.keldra";
  EXPECT_FALSE(stamp_file(f));
  write(f, "one");
  const auto first = stamp_file(f);
  ASSERT_TRUE(first);
  EXPECT_EQ(stamp_file(f), first);
  write(dir / "other", "two");
  fs::rename(dir / "other", f);
  EXPECT_NE(stamp_file(f), first);
}

TEST(KeepReplaced, KeepsUnderDatedNamesThatNeverClash) {
  test::TempDir dir;
  const fs::path f = dir / "vault.keldra";
  write(f, "theirs");
  auto kept = keep_replaced(f, kNoon);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->filename(), "vault.keldra.replaced-20260617T120000Z");
  EXPECT_EQ(read(*kept), "theirs");
  auto again = keep_replaced(f, kNoon);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->filename(), "vault.keldra.replaced-20260617T120000Z-2");
  EXPECT_EQ(read(f), "theirs");  // the file itself stays where it was
}

TEST(KeepReplaced, CopiesWhereNoSecondNameCanBeMade) {
  // A vault linked into another file system: no hard link reaches it.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system here";
  test::TempDir dir;
  const fs::path elsewhere = fs::path("/dev/shm") / ("keldra-stamp-" + std::to_string(::getpid()));
  fs::create_directories(elsewhere);
  struct stat a {}, b {};
  ASSERT_EQ(::stat(dir.path().c_str(), &a), 0);
  ASSERT_EQ(::stat(elsewhere.c_str(), &b), 0);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(elsewhere);
    GTEST_SKIP() << "the temp folder and /dev/shm share a file system";
  }
  write(elsewhere / "vault.keldra", "theirs");
  fs::create_symlink(elsewhere / "vault.keldra", dir / "vault.keldra");
  auto kept = keep_replaced(dir / "vault.keldra", kNoon);
  fs::remove_all(elsewhere);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(read(*kept), "theirs");
}

// Where no second name can be made for a file, for whatever reason the
// file system gives, the kept file is a copy.
TEST(KeepReplaced, CopiesWhateverKeepsTheLinkFromBeingMade) {
  struct NoLinks : FileOps {
    int err = 0;
    int link(const char*, const char*) noexcept override {
      errno = err;
      return -1;
    }
  };
  for (int err : {ENOSYS, EPERM, EXDEV, EOPNOTSUPP, EMLINK, EACCES}) {
    SCOPED_TRACE(err);
    test::TempDir dir;
    write(dir / "totp.keldra", "theirs");
    NoLinks ops;
    ops.err = err;
    ScopedFileOps scope(ops);
    auto kept = keep_replaced(dir / "totp.keldra", kNoon);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(read(*kept), "theirs");
  }
}

// What another program may do to a store file between two saves of ours,
// and what the second save must keep of it.
struct Meddling {
  const char* what;
  std::function<void(const fs::path&)> act;
  std::optional<std::string> kept;  // the content kept aside, if any
};

void put_new_file(const fs::path& path, const std::string& bytes) {
  const fs::path incoming = path.string() + ".incoming";
  write(incoming, bytes);
  fs::rename(incoming, path);
}

std::vector<Meddling> meddlings() {
  return {
      {"nothing", [](const fs::path&) {}, std::nullopt},
      {"another file put in its place", [](const fs::path& p) { put_new_file(p, "theirs"); }, "theirs"},
      {"rewritten in place", [](const fs::path& p) { write(p, "edited, longer"); }, "edited, longer"},
      {"the same bytes in a new file", [](const fs::path& p) { put_new_file(p, read(p)); }, std::nullopt},
      {"the same bytes, rewritten in place", [](const fs::path& p) { write(p, read(p)); }, std::nullopt},
      {"removed", [](const fs::path& p) { fs::remove(p); }, std::nullopt},
  };
}

std::vector<fs::path> kept_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("totp.keldra.replaced-")) out.push_back(e.path());
  }
  return out;
}

// A file system that cannot exchange two files.
struct NoExchange : FileOps {
  int rename_exchange(const char*, const char*) noexcept override {
    errno = EINVAL;
    return -1;
  }
};

// A save that knows the file it last saw puts its own in one exchange, or,
// where the file system cannot exchange, after a last look.
class KnownFileSave : public ::testing::TestWithParam<bool> {
 protected:
  bool exchange() const { return GetParam(); }
};

TEST_P(KnownFileSave, KeepsWhatAnotherProgramPutThereAndNothingOfItsOwn) {
  for (const Meddling& m : meddlings()) {
    SCOPED_TRACE(m.what);
    test::TempDir dir;
    const fs::path target = dir / "totp.keldra";
    std::optional<KnownFile> known;
    const auto save = [&](const std::string& bytes) {
      NoExchange ops;
      std::optional<ScopedFileOps> scope;
      if (!exchange()) scope.emplace(ops);
      return write_file_atomic(target, dir / "totp.keldra.tmp", as_bytes(bytes), {.known = &known});
    };
    ASSERT_TRUE(save("first"));
    ASSERT_TRUE(known);
    EXPECT_EQ(known->stamp, stamp_file(target));
    EXPECT_EQ(known->digest, digest_of(as_bytes(std::string("first"))));

    m.act(target);
    auto second = save("second");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(read(target), "second");
    EXPECT_EQ(known->stamp, stamp_file(target));
    const std::vector<fs::path> kept = kept_files(dir.path());
    if (m.kept) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(read(kept[0]), *m.kept);
    } else {
      EXPECT_TRUE(kept.empty());
    }
    // Kept once: the next save finds its own file.
    ASSERT_TRUE(save("third"));
    EXPECT_EQ(kept_files(dir.path()).size(), kept.size());
    EXPECT_FALSE(fs::exists(dir / "totp.keldra.tmp"));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, KnownFileSave, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Exchanged" : "WithoutExchange"; });

// Another program's file that lands while the save is writing (after any
// look a save could take first) is kept, and the save knows its own file.
TEST(KnownFileSave, KeepsAFileThatLandsDuringTheSave) {
  struct LandsAtFsync : FileOps {
    fs::path target;
    int fsync(int fd) noexcept override {
      if (!target.empty()) put_new_file(std::exchange(target, {}), "landed meanwhile");
      return FileOps::fsync(fd);
    }
  };
  test::TempDir dir;
  const fs::path target = dir / "totp.keldra";
  std::optional<KnownFile> known;
  ASSERT_TRUE(write_file_atomic(target, dir / "totp.keldra.tmp", as_bytes("first"), {.known = &known}));
  LandsAtFsync ops;
  ops.target = target;
  {
    ScopedFileOps scope(ops);
    ASSERT_TRUE(write_file_atomic(target, dir / "totp.keldra.tmp", as_bytes("second"), {.known = &known}));
  }
  EXPECT_EQ(read(target), "second");
  const std::vector<fs::path> kept = kept_files(dir.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0]), "landed meanwhile");
  EXPECT_EQ(known->stamp, stamp_file(target));
  EXPECT_EQ(known->digest, digest_of(as_bytes(std::string("second"))));
}

// When the file that came out cannot be kept, the exchange is undone: the
// save fails and leaves the other file in place and nothing of its own.
TEST(KnownFileSave, AFileThatCannotBeKeptStaysInPlace) {
  test::TempDir dir;
  const fs::path target = dir / "totp.keldra";
  std::optional<KnownFile> known;
  ASSERT_TRUE(write_file_atomic(target, dir / "totp.keldra.tmp", as_bytes("first"), {.known = &known}));
  const std::optional<KnownFile> before = known;
  put_new_file(target, "theirs");
  {
    test::FaultyFileOps ops;
    ops.fail(test::FaultyFileOps::Op::Rename, 1, EIO);  // the exchange is the first, the keeping the second
    ScopedFileOps scope(ops);
    EXPECT_FALSE(write_file_atomic(target, dir / "totp.keldra.tmp", as_bytes("second"), {.known = &known}));
  }
  EXPECT_EQ(read(target), "theirs");
  EXPECT_EQ(known, before);
  const std::vector<fs::path> left(fs::directory_iterator(dir.path()), fs::directory_iterator{});
  EXPECT_EQ(left, std::vector<fs::path>{target});
}

TEST(HoldsKnown, SameStampOrSameBytes) {
  test::TempDir dir;
  const fs::path f = dir / "vault.keldra";
  write(f, "ours");
  const KnownFile known{*stamp_file(f), digest_of(as_bytes(std::string("ours")))};
  EXPECT_TRUE(holds_known(f, known));
  put_new_file(f, "ours");
  EXPECT_TRUE(holds_known(f, known));
  put_new_file(f, "ourz");
  EXPECT_FALSE(holds_known(f, known));
  fs::remove(f);
  EXPECT_FALSE(holds_known(f, known));
}

}  // namespace
}  // namespace keldra
