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

// Whether a child of this process is blocked reading its standard input,
// as the step does while it waits for its starter to end.
bool child_waits_on_input() {
  const std::string parent = std::to_string(::getpid());
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string stat = read_file(it->path() / "stat");
    // "pid (name) state ppid ...": the name may hold spaces, not the rest.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close + 4, parent.size() + 1, parent + " ") != 0) continue;
    if (read_file(it->path() / "syscall").starts_with("0 0x0 ")) return true;  // read(0, ...)
  }
  return false;
}

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// The real detached step, with stand-ins for pkexec and the program: it
// must wait until the process that started it has ended, install the
// package with absolute programs and none of our environment, clean up and
// start the program again with our environment.
TEST(InstallStep, InstallsAfterTheProgramExitsThenRestartsIt) {
  test::TempDir dir;
  const std::string deb = "!<arch>\npackage";
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "tmp");
  // It gets nothing of ours, so it finds the test folder through its own path.
  write_script(dir / "bin" / "pkexec",
               "d=${0%/bin/pkexec}\n"
               "[ -e \"$d/exited\" ] && echo yes > \"$d/waited\"\n"
               "cp \"$4\" \"$d/installed.deb\"\n"
               "printf '%s|%s|%s\\n' \"$PATH\" \"${STEP_DIR-unset}\" \"${HOME-unset}\" > \"$d/pkexec.env\"\n"
               "printf '%s\\n' \"$@\" > \"$d/pkexec.args\"\n");
  write_script(dir / "program",
               "printf '%s\\n' \"$@\" > \"$STEP_DIR/restart.tmp\" && mv \"$STEP_DIR/restart.tmp\" "
               "\"$STEP_DIR/restart.args\"\n");
  auto package = write_private_package(dir / "tmp", as_bytes(deb));
  ASSERT_TRUE(package);
  InstallStep step{package->parent_path(), *package, dir / "program", {"--startup", "two words", "$HOME"}};
  step.pkexec = dir / "bin" / "pkexec";

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A PATH of ours that root's command must not see.
    std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    setenv("STEP_DIR", dir.path().c_str(), 1);
    if (!system_launcher().start(step)) _exit(2);
    // This process ends only once the step is waiting for that, or has gone
    // on without waiting (then the check of "waited" below fails).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!child_waits_on_input() && !fs::exists(dir / "pkexec.args") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    write_file(dir / "exited", "");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir / "restart.args") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(dir / "restart.args")) << "the program was not started again";
  EXPECT_EQ(read_file(dir / "waited"), "yes\n");
  EXPECT_EQ(read_file(dir / "pkexec.args"), "/usr/bin/apt-get\ninstall\n-y\n" + package->string() + "\n");
  EXPECT_EQ(read_file(dir / "pkexec.env"), "/usr/sbin:/usr/bin:/sbin:/bin|unset|unset\n");
  EXPECT_EQ(read_file(dir / "installed.deb"), deb);
  EXPECT_EQ(read_file(dir / "restart.args"), "--startup\ntwo words\n$HOME\n");
  EXPECT_FALSE(fs::exists(step.folder));
}

}  // namespace
}  // namespace keldra
