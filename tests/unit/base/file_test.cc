#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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

// A file read in short pieces, one that is longer than its size told
// (the buffer made for it then grows), and reads cut short by signals or
// failing: the whole content, the limit kept, or the error.
class UnevenReads : public FileOps {
 public:
  std::size_t told_size = 0;
  std::size_t piece = 7;
  int interrupted = 0;   // calls that fail with EINTR first
  int fail_at = -1;      // the call that fails with EIO
  int calls = 0;
  int fstat(int fd, struct stat* st) noexcept override {
    const int r = FileOps::fstat(fd, st);
    st->st_size = static_cast<off_t>(told_size);
    return r;
  }
  ssize_t read(int fd, void* buf, std::size_t n) noexcept override {
    if (calls++ == fail_at) {
      errno = EIO;
      return -1;
    }
    if (interrupted > 0) {
      --interrupted;
      errno = EINTR;
      return -1;
    }
    return FileOps::read(fd, buf, std::min(n, piece));
  }
};

TEST(ReadLimited, ReadsInPiecesAndPastTheToldSize) {
  test::TempDir dir;
  std::string content;
  for (int i = 0; i < 10'000; ++i) content += static_cast<char>('a' + i % 26);
  test::write_file(dir / "f", content);
  const struct {
    const char* what;
    std::size_t told_size, piece;
    int interrupted;
  } cases[] = {
      {"as told, in one read", content.size(), 1 << 20, 0},
      {"as told, in short reads", content.size(), 7, 3},
      {"longer than told", 10, 1000, 0},
      {"told nothing", 0, 1 << 20, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnevenReads reads;
    reads.told_size = c.told_size;
    reads.piece = c.piece;
    reads.interrupted = c.interrupted;
    ScopedFileOps use(reads);
    auto whole = read_limited(dir / "f", content.size());
    ASSERT_TRUE(whole);
    EXPECT_EQ(as_text(whole->span()), content);
    reads.interrupted = c.interrupted;
    auto over = read_limited(dir / "f", content.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ReadError::TooLarge);
    reads.calls = 0;
    reads.fail_at = 1;
    auto failed = read_limited(dir / "f", content.size());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ReadError::Io);
    reads.fail_at = -1;
  }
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

// Whatever stands at the temp name is never written to nor waited on: the
// save removes it and writes a file of its own, or, for a folder it cannot
// remove, fails at once.
TEST(WriteFileAtomic, TheTempFileIsAlwaysOneTheSaveCreated) {
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path& tmp, const std::filesystem::path& other)> plant;
    bool saves;
  } cases[] = {
      {"a stale file open to all", [](auto& tmp, auto&) {
         test::write_file(tmp, "stale");
         ::chmod(tmp.c_str(), 0666);
       },
       true},
      {"a hard link to another file", [](auto& tmp, auto& other) { std::filesystem::create_hard_link(other, tmp); },
       true},
      {"a link to another file", [](auto& tmp, auto& other) { std::filesystem::create_symlink(other, tmp); }, true},
      {"a FIFO", [](auto& tmp, auto&) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0666), 0); }, true},
      {"a folder", [](auto& tmp, auto&) { std::filesystem::create_directory(tmp); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::write_file(dir / "other", "keep");
    ::chmod((dir / "other").c_str(), 0644);
    test::write_file(dir / "v", "old");
    c.plant(dir / "v.tmp", dir / "other");
    auto saved = test::finishes_in_time(
        [&] { return write_file_atomic(dir / "v", dir / "v.tmp", as_bytes("new")).has_value(); }, dir / "v.tmp");
    ASSERT_TRUE(saved.has_value()) << "the save blocked";
    EXPECT_EQ(*saved, c.saves);
    EXPECT_EQ(test::read_file(dir / "v"), c.saves ? "new" : "old");
    EXPECT_EQ(test::read_file(dir / "other"), "keep");
    struct stat st{};
    ASSERT_EQ(::stat((dir / "other").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    if (c.saves) {
      ASSERT_EQ(::stat((dir / "v").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST(WriteFileAtomic, ContentOverTheLimitIsRefusedBeforeAnythingIsTouched) {
  test::TempDir dir;
  test::write_file(dir / "v", "old");
  auto over = write_file_atomic(dir / "v", dir / "v.tmp", as_bytes("12345"), {.limit = 4});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), EFBIG);
  EXPECT_EQ(test::read_file(dir / "v"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "v.tmp"));
  ASSERT_TRUE(write_file_atomic(dir / "v", dir / "v.tmp", as_bytes("1234"), {.limit = 4}));
  EXPECT_EQ(test::read_file(dir / "v"), "1234");
  // Written in pieces, the length is told first.
  AtomicFileWriter pieces(dir / "v", dir / "v.tmp", {.limit = 4});
  EXPECT_EQ(pieces.open(5).error(), EFBIG);
  EXPECT_FALSE(std::filesystem::exists(dir / "v.tmp"));
}

TEST(WriteFileAtomic, WithoutReplaceAnythingAtTheTargetStays) {
  test::TempDir dir;
  test::write_file(dir / "v", "theirs");
  auto r = write_file_atomic(dir / "v", dir / "v.tmp", as_bytes("mine"), {.replace = false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EEXIST);
  EXPECT_EQ(test::read_file(dir / "v"), "theirs");
  ASSERT_TRUE(write_file_atomic(dir / "w", dir / "w.tmp", as_bytes("mine"), {.replace = false}));
  EXPECT_EQ(test::read_file(dir / "w"), "mine");
  AtomicFileWriter pieces(dir / "v", dir / "v.tmp", {.replace = false});
  ASSERT_TRUE(pieces.open(4));
  ASSERT_TRUE(pieces.write(as_bytes("mine")));
  EXPECT_EQ(pieces.commit().error(), EEXIST);
  EXPECT_EQ(test::read_file(dir / "v"), "theirs");
}

// "new" written whole, or in two pieces.
std::expected<FileStamp, int> write_whole(const std::filesystem::path& dir) {
  return write_file_atomic(dir / "v", dir / "v.tmp", as_bytes("new"));
}
std::expected<FileStamp, int> write_in_pieces(const std::filesystem::path& dir) {
  AtomicFileWriter w(dir / "v", dir / "v.tmp");
  if (auto r = w.open(3); !r) return std::unexpected(r.error());
  if (auto r = w.write(as_bytes("ne")); !r) return std::unexpected(r.error());
  if (auto r = w.write(as_bytes("w")); !r) return std::unexpected(r.error());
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
      {Op::Unlink, 0, true}, {Op::Open, 0, true},  {Op::Write, 0, true},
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
      EXPECT_FALSE(std::filesystem::exists(dir / "v.tmp"));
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
    ASSERT_TRUE(w.open(4));
    ASSERT_TRUE(w.write(as_bytes("half")));
  }
  EXPECT_EQ(test::read_file(dir / "v"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "v.tmp"));
  ASSERT_TRUE(write_in_pieces(dir.path()));
  EXPECT_EQ(test::read_file(dir / "v"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "v.tmp"));
}

// The length told at open is the one checked against the reader's limit: a
// file of another length is never committed.
TEST(WriteFileAtomic, PiecesOfAnotherLengthThanToldAreNotCommitted) {
  for (const char* content : {"ne", "newer"}) {
    SCOPED_TRACE(content);
    test::TempDir dir;
    test::write_file(dir / "v", "old");
    AtomicFileWriter w(dir / "v", dir / "v.tmp", {.limit = 4});
    ASSERT_TRUE(w.open(3));
    ASSERT_TRUE(w.write(as_bytes(content)));
    EXPECT_EQ(w.commit().error(), EINVAL);
    EXPECT_EQ(test::read_file(dir / "v"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "v.tmp"));
  }
}

// A store file's target that is a symbolic link (absolute or relative,
// alone or in a chain) stays one; the file at the end of the chain gets the
// save, through a temp file beside it.
TEST(WriteFileAtomic, AStoreFileLinkStaysAndItsFileIsSaved) {
  namespace fs = std::filesystem;
  const WriteOptions store{.follow_links = true};
  test::TempDir dir;
  fs::create_directories(dir / "private" / "deep");
  fs::create_directories(dir / "app");
  test::write_file(dir / "private" / "deep" / "file", "old");
  fs::create_symlink("deep/file", dir / "private" / "hop");  // relative to its own folder
  fs::create_symlink(dir / "private" / "hop", dir / "app" / "v");
  fs::create_symlink("v", dir / "app" / "w");

  for (const char* name : {"v", "w"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_file_atomic(dir / "app" / name, dir / "app" / (std::string(name) + ".tmp"),
                                  as_bytes(std::string("new via ") + name), store));
    EXPECT_EQ(test::read_file(dir / "private" / "deep" / "file"), std::string("new via ") + name);
    EXPECT_TRUE(fs::is_symlink(dir / "app" / "v"));
    EXPECT_TRUE(fs::is_symlink(dir / "app" / "w"));
    EXPECT_TRUE(fs::is_symlink(dir / "private" / "hop"));
  }
  // Written in pieces, and failing: the temp file beside the real file goes.
  {
    FaultyFileOps faulty;
    faulty.fail(Op::Rename, 0);
    ScopedFileOps scope(faulty);
    AtomicFileWriter w(dir / "app" / "v", dir / "app" / "v.tmp", store);
    ASSERT_TRUE(w.open(3));
    EXPECT_TRUE(fs::exists(dir / "private" / "deep" / "file.tmp"));
    ASSERT_TRUE(w.write(as_bytes("bad")));
    EXPECT_FALSE(w.commit());
  }
  EXPECT_EQ(test::read_file(dir / "private" / "deep" / "file"), "new via w");
  const std::vector<fs::path> left(fs::directory_iterator(dir / "private" / "deep"), fs::directory_iterator{});
  EXPECT_EQ(left, std::vector<fs::path>{dir / "private" / "deep" / "file"});

  // A link to nothing yet: the file it names is made.
  fs::create_symlink("later", dir / "app" / "dangling");
  ASSERT_TRUE(write_file_atomic(dir / "app" / "dangling", dir / "app" / "dangling.tmp", as_bytes("made"), store));
  EXPECT_TRUE(fs::is_symlink(dir / "app" / "dangling"));
  EXPECT_EQ(test::read_file(dir / "app" / "later"), "made");

  // A loop of links is refused rather than replaced.
  fs::create_symlink("loop-b", dir / "app" / "loop-a");
  fs::create_symlink("loop-a", dir / "app" / "loop-b");
  EXPECT_EQ(write_file_atomic(dir / "app" / "loop-a", dir / "app" / "loop-a.tmp", as_bytes("x"), store).error(),
            ELOOP);
  EXPECT_TRUE(fs::is_symlink(dir / "app" / "loop-a"));

  // Without replace, a link is something standing at the target.
  EXPECT_EQ(write_file_atomic(dir / "app" / "v", dir / "app" / "v.tmp", as_bytes("x"),
                              {.replace = false, .follow_links = true})
                .error(),
            EEXIST);
  EXPECT_EQ(test::read_file(dir / "private" / "deep" / "file"), "new via w");
}

// Any other save (into a folder that others write) replaces a link at its
// name: nothing is written, made or removed where the link points.
TEST(WriteFileAtomic, AnyOtherSaveReplacesALinkAndReachesNothingBeyondIt) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  fs::create_directories(dir / "shared");
  fs::create_directories(dir / "home");
  test::write_file(dir / "home" / "notes", "mine");
  test::write_file(dir / "home" / "notes.tmp", "mine too");
  fs::create_symlink(dir / "home" / "notes", dir / "shared" / "blob");
  fs::create_symlink(dir / "home" / "absent", dir / "shared" / "dangling");
  for (const char* name : {"blob", "dangling"}) {
    SCOPED_TRACE(name);
    const fs::path target = dir / "shared" / name;
    ASSERT_TRUE(write_file_atomic(target, dir / "shared" / (std::string(name) + ".tmp"), as_bytes("sealed")));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(test::read_file(target), "sealed");
  }
  EXPECT_EQ(test::read_file(dir / "home" / "notes"), "mine");
  EXPECT_EQ(test::read_file(dir / "home" / "notes.tmp"), "mine too");
  EXPECT_FALSE(fs::exists(dir / "home" / "absent"));
}

// Copies are made as saves are, through a temp file of their own.
TEST(CopyFileAtomic, CopiesAndRefusesWhatWouldLoseData) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path src = dir / "src";
  const std::string content(200'000, 'v');  // several buffers' worth
  test::write_file(src, content);

  test::write_file(dir / "old", "previous");
  test::write_file(dir / "old.tmp", "the user's own file");  // a fixed temp name would remove it
  ASSERT_TRUE(copy_file_atomic(src, dir / "old"));
  EXPECT_EQ(test::read_file(dir / "old"), content);
  EXPECT_EQ(test::read_file(dir / "old.tmp"), "the user's own file");
  auto made = copy_file_atomic(src, dir / "new", {.replace = false});
  ASSERT_TRUE(made);
  EXPECT_EQ(test::read_file(dir / "new"), content);
  EXPECT_EQ(fs::status(dir / "new").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(stamp_file(dir / "new"), made->stamp);
  EXPECT_EQ(made->digest, digest_of(as_bytes(content)));

  // A link at the destination is replaced; the file it names stays.
  fs::create_symlink("old", dir / "linked");
  ASSERT_TRUE(copy_file_atomic(dir / "old.tmp", dir / "linked"));
  EXPECT_FALSE(fs::is_symlink(dir / "linked"));
  EXPECT_EQ(test::read_file(dir / "linked"), "the user's own file");
  EXPECT_EQ(test::read_file(dir / "old"), content);
  test::write_file(dir / "old", "previous");

  // Refused before the destination is touched: a copy onto itself (directly
  // or through a second name), a folder or FIFO at either end, a source
  // over the limit, anything at the destination without replace.
  ASSERT_EQ(::link(src.c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  const struct {
    const char* what;
    fs::path from, to;
    CopyOptions options;
    int error;
  } refused[] = {
      {"onto itself", src, src, {}, EINVAL},
      {"onto a second name", src, dir / "hard", {}, EINVAL},
      {"onto a FIFO", src, dir / "fifo", {}, EINVAL},
      {"onto a folder", src, dir / "folder", {}, EISDIR},
      {"from a folder", dir / "folder", dir / "old", {}, EINVAL},
      {"from a FIFO", dir / "fifo", dir / "old", {}, EINVAL},
      {"from nothing", dir / "missing", dir / "old", {}, ENOENT},
      {"over the limit", src, dir / "old", {.limit = content.size() - 1}, EFBIG},
      {"onto a file, without replace", src, dir / "old", {.replace = false}, EEXIST},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    int error = 0;
    auto copied = test::finishes_in_time(
        [&] {
          auto r = copy_file_atomic(c.from, c.to, c.options);
          if (!r) error = r.error();
          return r.has_value();
        },
        dir / "fifo");
    ASSERT_EQ(copied, std::optional<bool>(false));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(test::read_file(src), content);
  EXPECT_EQ(test::read_file(dir / "old"), "previous");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fifo", "folder", "hard", "linked", "new", "old", "old.tmp", "src"}));
}

// A copy failing at any step (a full disk halfway included) leaves the
// destination as it was and no temp file.
TEST(CopyFileAtomic, AnyFailedStepLeavesTheDestinationAsItWas) {
  namespace fs = std::filesystem;
  const std::string content(200'000, 'c');
  const struct {
    Op op;
    int nth;
    int err;
  } cases[] = {
      {Op::Open, 0, EIO},  {Op::Open, 1, EIO},  {Op::Fstat, 0, EIO},  {Op::Fstat, 1, EIO},
      {Op::Read, 0, EIO},  {Op::Read, 2, EIO},  {Op::Write, 0, ENOSPC}, {Op::Write, 2, ENOSPC},
      {Op::Fsync, 0, EIO}, {Op::Close, 0, EIO}, {Op::Rename, 0, EIO},
  };
  for (bool replace : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " #" + std::to_string(c.nth) +
                   (replace ? " replacing" : " new"));
      test::TempDir dir;
      test::write_file(dir / "src", content);
      if (replace) test::write_file(dir / "dst", "earlier backup");
      {
        FaultyFileOps faulty;
        faulty.fail(c.op, c.nth, c.err);
        ScopedFileOps scope(faulty);
        auto r = copy_file_atomic(dir / "src", dir / "dst", {.replace = replace});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.err);
      }
      if (replace) {
        EXPECT_EQ(test::read_file(dir / "dst"), "earlier backup");
      } else {
        EXPECT_FALSE(fs::exists(dir / "dst"));
      }
      const auto entries = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{});
      EXPECT_EQ(entries, replace ? 2 : 1);
    }
  }
}

TEST(RemoveIfSame, RemovesOnlyTheFileItNames) {
  test::TempDir dir;
  test::write_file(dir / "src", "x");
  auto placed = copy_file_atomic(dir / "src", dir / "placed");
  ASSERT_TRUE(placed);
  // Kept under another name, so that the file now at the name cannot reuse
  // its inode.
  std::filesystem::rename(dir / "placed", dir / "kept");
  test::write_file(dir / "placed", "someone else's");
  remove_if_same(dir / "placed", placed->stamp);
  EXPECT_EQ(test::read_file(dir / "placed"), "someone else's");

  placed = copy_file_atomic(dir / "src", dir / "placed");
  ASSERT_TRUE(placed);
  remove_if_same(dir / "placed", placed->stamp);
  EXPECT_FALSE(std::filesystem::exists(dir / "placed"));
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
