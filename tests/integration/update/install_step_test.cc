#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/test_support.h"
#include "update/install.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// The real detached step, with stand-ins for pkexec and the program found
// first on PATH: it must wait until the process that started it has ended,
// install the package, clean up and start the program again.
TEST(InstallStep, InstallsAfterTheProgramExitsThenRestartsIt) {
  test::TempDir dir;
  const std::string deb = "!<arch>\npackage";
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "tmp");
  write_script(dir / "bin" / "pkexec",
               "[ -e \"$STEP_DIR/exited\" ] && echo yes > \"$STEP_DIR/waited\"\n"
               "cp \"$4\" \"$STEP_DIR/installed.deb\"\n"
               "printf '%s\\n' \"$@\" > \"$STEP_DIR/pkexec.args\"\n");
  write_script(dir / "program",
               "printf '%s\\n' \"$@\" > \"$STEP_DIR/restart.tmp\" && mv \"$STEP_DIR/restart.tmp\" "
               "\"$STEP_DIR/restart.args\"\n");
  auto package = write_private_package(dir / "tmp", as_bytes(deb));
  ASSERT_TRUE(package);
  InstallStep step{package->parent_path(), *package, dir / "program", {"--startup", "two words", "$HOME"}};

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    setenv("STEP_DIR", dir.path().c_str(), 1);
    if (!system_launcher().start(step)) _exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_file(dir / "exited", "");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  for (int i = 0; i < 200 && !fs::exists(dir / "restart.args"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(dir / "restart.args")) << "the program was not started again";
  EXPECT_EQ(read_file(dir / "waited"), "yes\n");
  EXPECT_EQ(read_file(dir / "pkexec.args"), "apt-get\ninstall\n-y\n" + package->string() + "\n");
  EXPECT_EQ(read_file(dir / "installed.deb"), deb);
  EXPECT_EQ(read_file(dir / "restart.args"), "--startup\ntwo words\n$HOME\n");
  EXPECT_FALSE(fs::exists(step.folder));
}

}  // namespace
}  // namespace keldra
