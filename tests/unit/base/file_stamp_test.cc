#include "base/file_stamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::vector<fs::path> kept_files(const fs::path& dir, const std::string& prefix = "totp.keldra.replaced-") {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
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

std::vector<fs::path> names_in(const fs::path& dir) {
  std::vector<fs::path> out(fs::directory_iterator(dir), fs::directory_iterator{});
  std::sort(out.begin(), out.end());
  return out;
}

// The exchange took another program's file out of the target, and keeping
// it failed; in one case yet another file landed at the target in between.
// The save stands, what came out waits at the temp name, and the next save
// keeps every file: none is removed, none swapped back.
TEST(KnownFileSave, WhatCameOutStaysUntilTheNextSaveSettlesIt) {
  struct KeepFails : FileOps {
    fs::path newcomer_at;  // where a file lands right after the exchange, once
    int rename_noreplace(const char*, const char*) noexcept override {
      errno = EIO;
      return -1;
    }
    int link(const char*, const char*) noexcept override {
      errno = EIO;
      return -1;
    }
    int rename_exchange(const char* a, const char* b) noexcept override {
      const int r = FileOps::rename_exchange(a, b);
      if (r == 0 && !newcomer_at.empty()) put_new_file(std::exchange(newcomer_at, {}), "newcomer");
      return r;
    }
  };
  for (bool newcomer : {false, true}) {
    SCOPED_TRACE(newcomer ? "a newcomer between the swaps" : "alone");
    test::TempDir dir;
    const fs::path target = dir / "totp.keldra";
    const fs::path tmp = dir / "totp.keldra.tmp";
    std::optional<KnownFile> known;
    ASSERT_TRUE(write_file_atomic(target, tmp, as_bytes("first"), {.known = &known}));
    put_new_file(target, "theirs");
    {
      KeepFails ops;
      if (newcomer) ops.newcomer_at = target;
      ScopedFileOps scope(ops);
      auto saved = write_file_atomic(target, tmp, as_bytes("second"), {.known = &known});
      ASSERT_TRUE(saved) << saved.error();
    }
    EXPECT_EQ(known->digest, digest_of(as_bytes(std::string("second"))));
    EXPECT_EQ(read(target), newcomer ? "newcomer" : "second");
    EXPECT_EQ(read(tmp), "theirs");

    ASSERT_TRUE(write_file_atomic(target, tmp, as_bytes("third"), {.known = &known}));
    EXPECT_EQ(read(target), "third");
    EXPECT_FALSE(fs::exists(tmp));
    std::vector<std::string> kept;
    for (const fs::path& p : kept_files(dir.path())) kept.push_back(read(p));
    std::sort(kept.begin(), kept.end());
    const std::vector<std::string> every = newcomer ? std::vector<std::string>{"newcomer", "theirs"}
                                                    : std::vector<std::string>{"theirs"};
    EXPECT_EQ(kept, every);
  }
}

// A save that stopped right after its exchange (a crash, a kill) left at
// the temp name whatever it took out of the target. The next save settles
// it as it would have: kept unless it is the known file, and never written
// over or removed unseen.
TEST(KnownFileSave, ALeftoverAtTheTempNameIsSettled) {
  const struct {
    const char* what;
    std::function<void(const fs::path& tmp, const fs::path& target)> leave;
    bool saves;
    std::optional<std::string> kept;
  } cases[] = {
      {"another program's file", [](auto& tmp, auto&) { write(tmp, "theirs"); }, true, "theirs"},
      {"the known file's bytes", [](auto& tmp, auto& target) { write(tmp, read(target)); }, true, std::nullopt},
      {"a link", [](auto& tmp, auto& target) { fs::create_symlink(target, tmp); }, true, std::nullopt},
      {"a FIFO", [](auto& tmp, auto&) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0); }, true, std::nullopt},
      {"a folder", [](auto& tmp, auto&) { fs::create_directory(tmp); }, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path target = dir / "totp.keldra";
    const fs::path tmp = dir / "totp.keldra.tmp";
    std::optional<KnownFile> known;
    ASSERT_TRUE(write_file_atomic(target, tmp, as_bytes("first"), {.known = &known}));
    c.leave(tmp, target);
    auto saved = test::finishes_in_time(
        [&] { return write_file_atomic(target, tmp, as_bytes("second"), {.known = &known}).has_value(); }, tmp);
    ASSERT_EQ(saved, std::optional<bool>(c.saves));
    EXPECT_EQ(read(target), c.saves ? "second" : "first");
    const std::vector<fs::path> kept = kept_files(dir.path());
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(read(kept[0]), *c.kept);
    }
    EXPECT_EQ(fs::is_directory(tmp), !c.saves);
  }
}

// A save replaces only a file or a link: a folder, FIFO or socket at its
// place (after the links a store file follows) is refused before anything
// is written, and stays exactly where it was.
TEST(KnownFileSave, NothingButAFileIsReplaced) {
  const struct {
    const char* what;
    std::function<void(const fs::path& place)> make;
    int error;
  } places[] = {
      {"a folder", [](auto& p) { fs::create_directory(p); }, EISDIR},
      {"a FIFO", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, EINVAL},
  };
  for (const auto& place : places) {
    for (bool linked : {false, true}) {
      for (bool store : {false, true}) {
        SCOPED_TRACE(std::string(place.what) + (linked ? ", linked" : "") + (store ? ", store save" : ""));
        if (linked && !store) continue;  // other saves replace a link itself
        test::TempDir dir;
        const fs::path target = dir / "vault.keldra";
        std::optional<KnownFile> known;
        ASSERT_TRUE(write_file_atomic(target, dir / "vault.keldra.tmp", as_bytes("ours"), {.known = &known}));
        const fs::path at = linked ? dir / "elsewhere" : target;
        fs::remove(target);
        place.make(at);
        if (linked) fs::create_symlink("elsewhere", target);
        const WriteOptions options{.follow_links = store, .known = store ? &known : nullptr};
        int error = 0;
        auto saved = test::finishes_in_time(
            [&] {
              auto r = write_file_atomic(target, dir / "vault.keldra.tmp", as_bytes("new"), options);
              if (!r) error = r.error();
              return r.has_value();
            },
            at);
        ASSERT_EQ(saved, std::optional<bool>(false));
        EXPECT_EQ(error, place.error);
        fs::file_status st = fs::symlink_status(at);
        EXPECT_EQ(st.type(), place.error == EISDIR ? fs::file_type::directory : fs::file_type::fifo);
        EXPECT_EQ(names_in(dir.path()).size(), linked ? 2u : 1u) << "nothing written, nothing moved";
      }
    }
  }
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

// A rewrite in place of the same length within one tick of a coarse clock
// (FAT's is 2 s) leaves the stamp as it was: only the bytes tell.
TEST(HoldsKnown, AnEqualStampIsNotEnough) {
  test::TempDir dir;
  const fs::path f = dir / "vault.keldra";
  write(f, "ours");
  const KnownFile known{*stamp_file(f), digest_of(as_bytes(std::string("ours")))};
  struct stat before {};
  ASSERT_EQ(::stat(f.c_str(), &before), 0);
  write(f, "ourz");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  ASSERT_EQ(stamp_file(f), known.stamp);
  EXPECT_FALSE(holds_known(f, known));
}

// Retiring a file (the vault's old place after a move): only what holds
// the known bytes goes; a file delivered there is kept beside, a link goes
// without its file, and any step failing leaves the file where it was.
TEST(RetireKnown, RemovesOnlyTheKnownFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& place, const fs::path& dir)> setup;
    std::optional<test::FaultyFileOps::Op> fail;
    int nth = 0;
    bool retired;                       // nothing left at the place
    std::optional<std::string> kept;    // what is kept beside, if anything
    std::string left = "";              // what stays at the place when not retired
  };
  const Case cases[] = {
      {"the known file", [](auto& p, auto&) { write(p, "copied"); }, std::nullopt, 0, true, std::nullopt},
      {"a delivered file", [](auto& p, auto&) { write(p, "delivered"); }, std::nullopt, 0, true, "delivered"},
      {"a link to the known bytes",
       [](auto& p, auto& d) {
         write(d / "real", "copied");
         fs::create_symlink(d / "real", p);
       },
       std::nullopt, 0, true, std::nullopt},
      {"taking it aside fails", [](auto& p, auto&) { write(p, "copied"); }, test::FaultyFileOps::Op::Rename, 0, false,
       std::nullopt, "copied"},
      {"removing it fails", [](auto& p, auto&) { write(p, "copied"); }, test::FaultyFileOps::Op::Unlink, 0, false,
       std::nullopt, "copied"},
      {"keeping a delivered one fails", [](auto& p, auto&) { write(p, "delivered"); }, test::FaultyFileOps::Op::Rename,
       1, false, std::nullopt, "delivered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path place = dir / "vault.keldra";
    c.setup(place, dir.path());
    const KnownFile known{{.size = 6}, digest_of(as_bytes(std::string("copied")))};
    test::FaultyFileOps ops;
    if (c.fail) ops.fail(*c.fail, c.nth);
    {
      ScopedFileOps scope(ops);
      EXPECT_EQ(retire_known(place, known).has_value(), c.retired);
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(place)), !c.retired);
    if (!c.retired) {
      EXPECT_EQ(read(place), c.left);
    }
    const std::vector<fs::path> kept = kept_files(dir.path(), "vault.keldra.replaced-");
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(read(kept[0]), *c.kept);
    }
    for (const fs::path& p : names_in(dir.path())) {
      EXPECT_FALSE(p.filename().string().starts_with("vault.keldra.old-")) << p;
    }
    if (fs::exists(dir / "real")) {
      EXPECT_EQ(read(dir / "real"), "copied");
    }
  }
  test::TempDir dir;
  EXPECT_EQ(retire_known(dir / "nothing", KnownFile{}).error(), ENOENT);
}

}  // namespace
}  // namespace keldra
