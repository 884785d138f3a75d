// The executable's two roles as real processes: a relay maps nothing of the
// desktop program, and the desktop program's library is taken from beside
// the executable or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_library.h"
#include "child_process.h"
#include "support/test_support.h"

namespace keldra {
namespace {

using test::ChildProcess;
using test::frame;
using test::kAppClosed;
using test::kPing;
using test::kOrigin;


std::string read_proc(pid_t pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True once the process sits in read(2) on its standard input.
bool waits_on_stdin(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_proc(pid, "syscall").starts_with("0 0x0 ")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void expect_nothing_of_the_desktop_program(pid_t pid, const char* when) {
  const std::string maps = read_proc(pid, "maps");
  ASSERT_FALSE(maps.empty()) << when;
  for (const char* library : {kAppLibraryName, "libgtk-3", "libwebkit2gtk", "libayatana"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " mapped " << when;
  }
  if (!KELDRA_RELAY_LINKS_ICU) {  // the fuzzing build's program links it
    EXPECT_EQ(maps.find("libicuuc"), std::string::npos) << "libicuuc mapped " << when;
  }
}

class AppLibrary : public ::testing::Test {
 protected:
  AppLibrary() {
    std::filesystem::create_directory(run_);
    ::chmod(run_.c_str(), 0700);
  }

  // No display and no session bus: the desktop program cannot get far.
  std::vector<std::string> env() const {
    return {"XDG_RUNTIME_DIR=" + run_.string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "TMPDIR=" + root_.path().string(),
            "USER=tester",
            "DISPLAY=",
            "WAYLAND_DISPLAY=",
            "GDK_BACKEND=x11",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-bus").string()};
  }

  test::TempDir root_;
  const std::filesystem::path run_ = root_ / "run";
};

TEST_F(AppLibrary, RelayNeverMapsTheDesktopProgram) {
  ChildProcess relay({KELDRA_PROGRAM, kOrigin}, env());
  ASSERT_TRUE(waits_on_stdin(relay.pid()));
  expect_nothing_of_the_desktop_program(relay.pid(), "before a message");

  ASSERT_TRUE(relay.write_in(frame(kPing)));
  EXPECT_EQ(relay.read_frame(), kAppClosed);  // no program runs
  ASSERT_TRUE(waits_on_stdin(relay.pid()));
  expect_nothing_of_the_desktop_program(relay.pid(), "after a message");
  relay.close_in();
  EXPECT_EQ(relay.wait(), 0);
}

TEST_F(AppLibrary, AppRoleRunsTheLibraryBesideTheExecutable) {
  ChildProcess app({KELDRA_PROGRAM}, env());
  // The library's own failure without a display (or without GTK in a
  // headless build), not a failure to load it.
  EXPECT_EQ(app.wait(std::chrono::seconds(60)), kLaunchFailureStatus);
  const std::string err = app.read_err_rest();
  EXPECT_TRUE(err.starts_with(std::string(kLaunchError) + ": ")) << err;
  EXPECT_EQ(err.find(kAppLibraryName), std::string::npos) << err;
}

TEST_F(AppLibrary, MissingOrBrokenLibraryIsALaunchErrorAndTheRelayStillServes) {
  const auto exe = root_ / "keldra";
  std::filesystem::copy_file(KELDRA_PROGRAM, exe);
  const auto library = root_ / kAppLibraryName;
  struct Case {
    bool empty_file;
    const char* what;
  };
  for (const Case& c : {Case{false, "missing"}, Case{true, "empty file"}}) {
    if (c.empty_file) std::ofstream(library).flush();
    // The folder holding the real library is never searched.
    auto with_path = env();
    with_path.push_back("LD_LIBRARY_PATH=" + std::filesystem::path(KELDRA_PROGRAM).parent_path().string());
    ChildProcess app({exe.string()}, with_path);
    EXPECT_EQ(app.wait(), kLaunchFailureStatus) << c.what;
    const std::string err = app.read_err_rest();
    EXPECT_TRUE(err.starts_with(std::string(kLaunchError) + ": " + library.string() + ": ")) << err;

    ChildProcess relay({exe.string(), kOrigin}, env());
    ASSERT_TRUE(relay.write_in(frame(kPing)));
    EXPECT_EQ(relay.read_frame(), kAppClosed) << c.what;
    relay.close_in();
    EXPECT_EQ(relay.wait(), 0) << c.what;
  }
}

}  // namespace
}  // namespace keldra
