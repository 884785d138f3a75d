/*
 * Tests the update install steps: write_private_package writes a download into a fresh private
 * folder, private_root chooses a runtime folder or a fallback only when it is private, and
 * install_release takes the Debian package out of a download and hands it to the launcher.
 * RecordingLauncher stands in for the launcher and records the step it gets, the package bytes and
 * whether an exit was asked for. FaultyFileOps injects I/O errors to check that failures leave the
 * temporary root empty.
 */
#include "update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "unit/update/deb_fixture.h"
#include "unit/update/recording_launcher.h"
#include "unit/update/zip_fixture.h"
#include "update/updater.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileOps;
using test::RecordingLauncher;
using test::TempDir;

// Looks like a Debian package but has no control part to read.
const std::string kDeb = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";

// lstat reports a symlink's own mode, not its target's; masking with 07777 keeps permission and
// special bits only.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

bool is_empty_dir(const fs::path& p) { return fs::is_empty(p); }

TEST(PrivatePackage, WritesANewPrivateFileInAFreshFolder) {
  TempDir root;
  auto first = write_private_package(root.path(), as_bytes(kDeb));
  auto second = write_private_package(root.path(), as_bytes(kDeb));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Each call makes its own folder under the root, so two writes never share one.
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_EQ(first->parent_path().parent_path(), root.path());
  EXPECT_EQ(first->extension(), ".deb");
  EXPECT_EQ(mode_of(first->parent_path()), 0700u);
  EXPECT_EQ(mode_of(*first), 0600u);
  EXPECT_EQ(test::read_file(*first), kDeb);
}

TEST(PrivatePackage, LeavesNothingBehindOnFailure) {
  TempDir root;
  // A failure at open, write or close returns the injected errno and removes the partial folder.
  for (auto op : {FaultyFileOps::Op::Open, FaultyFileOps::Op::Write, FaultyFileOps::Op::Close}) {
    FaultyFileOps faulty;
    faulty.fail(op, 0, ENOSPC);
    ScopedFileOps scoped(faulty);
    auto r = write_private_package(root.path(), as_bytes(kDeb));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ENOSPC);
    EXPECT_TRUE(is_empty_dir(root.path()));
  }
  // A root that does not exist is refused rather than created.
  EXPECT_FALSE(write_private_package(root / "missing", as_bytes(kDeb)));
}

TEST(PrivateRoot, TakesOnlyAFolderOfOursThatNoOneElseCanEnter) {
  TempDir dir;
  const fs::path mine = dir / "mine";
  const fs::path shared = dir / "shared";
  const fs::path link = dir / "link";
  const fs::path fallback = dir / "cache" / "keldra";
  fs::create_directory(mine);
  fs::permissions(mine, fs::perms(0700));
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(0777));
  fs::create_directory_symlink(mine, link);

  // "refused" marks a nullopt result so it can be compared like a path.
  auto root = [](const fs::path& runtime, const fs::path& fallback) {
    return private_root(runtime, fallback).value_or("refused");
  };
  EXPECT_EQ(root(mine, fallback), mine);
  // A world-writable folder, a symlink, a missing folder and an empty path all fall back; the
  // fallback is created with mode 0700, parents included.
  for (const fs::path& runtime : {shared, link, dir / "missing", fs::path()}) {
    EXPECT_EQ(root(runtime, fallback), fallback) << runtime;
  }
  EXPECT_EQ(mode_of(fallback), 0700u);
  // A fallback that is not private is refused, never repaired.
  for (const fs::path& fallback_too : {shared, link, fs::path()}) {
    EXPECT_EQ(root(shared, fallback_too), "refused") << fallback_too;
  }
  // The refused shared folder keeps its mode; nothing is tightened.
  EXPECT_EQ(mode_of(shared), 0777u);
}

const Release kRelease{*parse_semver("0.59.0"), "", "https://h/pkg/keldra.deb", ""};

UpdaterSettings settings_with(RecordingLauncher& launcher, const fs::path& temp_root) {
  UpdaterSettings s;
  s.launcher = &launcher;
  s.temp_root = temp_root;
  // An argument with a space checks that arguments pass through as separate list items.
  s.process = ProcessImage{"/usr/bin/keldra", {"--startup", "two words"}};
  return s;
}

TEST(InstallRelease, HandsThePackageToTheStepThenEnds) {
  const std::string deb = test::make_deb("keldra", "0.59.0");
  // The same package arrives once bare and once inside a ZIP next to another file.
  for (const auto& download : {std::vector<std::uint8_t>(deb.begin(), deb.end()),
                               test::make_zip({{"notes.txt", "x"}, {"keldra.deb", deb}})}) {
    TempDir root;
    RecordingLauncher launcher;
    ASSERT_TRUE(install_release(settings_with(launcher, root.path()), kRelease, download));
    ASSERT_TRUE(launcher.step);
    EXPECT_EQ(launcher.package_bytes, deb);
    // The package lies in its own folder, directly under the configured temporary root.
    EXPECT_EQ(launcher.step->package.parent_path(), launcher.step->folder);
    EXPECT_EQ(launcher.step->folder.parent_path(), root.path());
    EXPECT_EQ(launcher.step->program, "/usr/bin/keldra");
    EXPECT_EQ(launcher.step->args, (std::vector<std::string>{"--startup", "two words"}));
    EXPECT_EQ(launcher.step->pkexec, "/usr/bin/pkexec");
    // After a successful hand-off, the launcher is also asked to end this process.
    EXPECT_TRUE(launcher.exited);
  }
}

TEST(InstallRelease, FailsWithoutStartingOrEnding) {
  TempDir root;
  const std::string deb = test::make_deb("keldra", "0.59.0");
  // Neither a non-package nor the control-less kDeb starts anything, and no folder is left behind.
  for (const std::string_view download : {std::string_view("MZ an exe"), std::string_view(kDeb)}) {
    RecordingLauncher launcher;
    auto r = install_release(settings_with(launcher, root.path()), kRelease, as_bytes(download));
    EXPECT_EQ(r.error(), UpdateError::Package);
    EXPECT_FALSE(launcher.step);
    EXPECT_FALSE(launcher.exited);
    EXPECT_TRUE(is_empty_dir(root.path()));
  }
  {
    RecordingLauncher launcher;
    // A temporary root that does not exist maps to UpdateError::Write.
    auto r = install_release(settings_with(launcher, root / "missing"), kRelease, as_bytes(deb));
    EXPECT_EQ(r.error(), UpdateError::Write);
    EXPECT_FALSE(launcher.exited);
  }
  {
    RecordingLauncher launcher;
    // A launch failure maps to UpdateError::Launch, and the private folder made for it is removed.
    launcher.fail_with = ENOENT;
    auto r = install_release(settings_with(launcher, root.path()), kRelease, as_bytes(deb));
    EXPECT_EQ(r.error(), UpdateError::Launch);
    EXPECT_FALSE(launcher.exited);
    EXPECT_TRUE(is_empty_dir(root.path()));  // the private folder is gone again
  }
  EXPECT_EQ(update_error_code(UpdateError::Launch), "e.updateInstall");
}

TEST(CurrentProcess, NamesThisProgram) {
  auto image = current_process();
  ASSERT_TRUE(image);
  // The test binary is named update_test, so current_process must name it.
  EXPECT_EQ(image->program.filename(), "update_test");
}

}  // namespace
}  // namespace keldra
