#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

namespace keldra {
namespace {

using test::FaultyFileOps;
using Op = FaultyFileOps::Op;

TEST(ReadLimited, LimitIsInclusive) {
  test::TempDir dir;
  test::write_file(dir / "f", std::string(100, 'a'));
  auto ok = read_limited(dir / "f", 100);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 100u);
  auto big = read_limited(dir / "f", 99);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), ReadError::TooLarge);
}

TEST(ReadLimited, RefusesMissingFolderAndFifoWithoutBlocking) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* name : {"missing", "", "fifo"}) {
    auto r = read_limited(dir / name, 1 << 20);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), ReadError::Io) << name;
  }
}

TEST(ReadLimited, EmptyFileIsEmptyContent) {
  test::TempDir dir;
  test::write_file(dir / "e", "");
  auto r = read_limited(dir / "e", 0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(WriteFileAtomic, WritesPrivateFileAndLeavesNoTemp) {
  test::TempDir dir;
  auto r = write_file_atomic(dir / "v", dir / "v.tmp", as_bytes("content"));
  ASSERT_TRUE(r);
  EXPECT_EQ(test::read_file(dir / "v"), "content");
  EXPECT_FALSE(std::filesystem::exists(dir / "v.tmp"));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "v").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomic, RefusesSymlinkAtTempPath) {
  test::TempDir dir;
  test::write_file(dir / "elsewhere", "keep");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "v.tmp");
  auto r = write_file_atomic(dir / "v", dir / "v.tmp", as_bytes("new"));
  EXPECT_FALSE(r);
  EXPECT_EQ(test::read_file(dir / "elsewhere"), "keep");
}

TEST(WriteFileAtomic, StaleWideTempIsReusedAsPrivate) {
  test::TempDir dir;
  test::write_file(dir / "v.tmp", "stale stale stale");
  ::chmod((dir / "v.tmp").c_str(), 0666);
  ASSERT_TRUE(write_file_atomic(dir / "v", dir / "v.tmp", as_bytes("new")));
  EXPECT_EQ(test::read_file(dir / "v"), "new");
  struct stat st{};
  ::stat((dir / "v").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// "new" written whole, or in two pieces.
std::expected<void, int> write_whole(const std::filesystem::path& dir) {
  return write_file_atomic(dir / "v", dir / "v.tmp", as_bytes("new"));
}
std::expected<void, int> write_in_pieces(const std::filesystem::path& dir) {
  AtomicFileWriter w(dir / "v", dir / "v.tmp");
  if (auto r = w.open(); !r) return r;
  if (auto r = w.write(as_bytes("ne")); !r) return r;
  if (auto r = w.write(as_bytes("w")); !r) return r;
  return w.commit();
}

// Every step before the rename fails cleanly, the file written whole or in
// pieces: the old file is intact and a following save succeeds.
TEST(WriteFileAtomic, AnyFailedStepKeepsOldFile) {
  const struct {
    Op op;
    int nth;
    bool should_fail;
  } cases[] = {
      {Op::Open, 0, true},  {Op::Fchmod, 0, true}, {Op::Write, 0, true},
      {Op::Fsync, 0, true}, {Op::Close, 0, true},  {Op::Rename, 0, true},
      {Op::Fsync, 1, false},  // the folder sync comes after the rename
  };
  for (auto* write : {write_whole, write_in_pieces}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.op));
      test::TempDir dir;
      test::write_file(dir / "v", "old");
      FaultyFileOps faulty;
      faulty.fail(c.op, c.nth);
      {
        ScopedFileOps scope(faulty);
        auto r = write(dir.path());
        EXPECT_EQ(static_cast<bool>(r), !c.should_fail);
        if (!r) {
          EXPECT_EQ(r.error(), EIO);
        }
      }
      EXPECT_EQ(test::read_file(dir / "v"), c.should_fail ? "old" : "new");
      ASSERT_TRUE(write_file_atomic(dir / "v", dir / "v.tmp", as_bytes("again")));
      EXPECT_EQ(test::read_file(dir / "v"), "again");
    }
  }
}

TEST(WriteFileAtomic, PiecesWithoutCommitLeaveTheTarget) {
  test::TempDir dir;
  test::write_file(dir / "v", "old");
  {
    AtomicFileWriter w(dir / "v", dir / "v.tmp");
    EXPECT_EQ(w.write(as_bytes("early")).error(), EBADF);  // nothing opened yet
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.write(as_bytes("half")));
  }
  EXPECT_EQ(test::read_file(dir / "v"), "old");
  EXPECT_EQ(test::read_file(dir / "v.tmp"), "half");
  ASSERT_TRUE(write_in_pieces(dir.path()));
  EXPECT_EQ(test::read_file(dir / "v"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "v.tmp"));
}

TEST(MakeDirs, CreatesPrivateNestedFolders) {
  test::TempDir dir;
  ASSERT_TRUE(make_dirs(dir / "a" / "b"));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  test::write_file(dir / "file", "x");
  EXPECT_FALSE(make_dirs(dir / "file" / "sub"));
}

}  // namespace
}  // namespace keldra
