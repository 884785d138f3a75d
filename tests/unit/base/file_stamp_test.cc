#include "base/file_stamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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

TEST(KeepIfReplaced, KeepsOnlyAFileItDidNotKnowAndOnlyOnce) {
  test::TempDir dir;
  const fs::path f = dir / "totp.keldra";
  write(f, "ours");
  std::optional<FileStamp> known;
  ASSERT_TRUE(keep_if_replaced(f, known, kNoon));  // nothing known yet: nothing kept
  known = stamp_file(f);
  ASSERT_TRUE(keep_if_replaced(f, known, kNoon));
  write(f, "theirs, longer");
  ASSERT_TRUE(keep_if_replaced(f, known, kNoon));
  ASSERT_TRUE(keep_if_replaced(f, known, kNoon));
  EXPECT_EQ(known, stamp_file(f));
  int kept = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) kept += e.path().filename() != "totp.keldra";
  EXPECT_EQ(kept, 1);
  fs::remove(f);
  EXPECT_TRUE(keep_if_replaced(f, known, kNoon));  // a file gone is nothing to keep
}

}  // namespace
}  // namespace keldra
