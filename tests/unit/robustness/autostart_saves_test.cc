// The start-at-login entry under a failing file layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/autostart.h"
#include "unit/robustness/fault_steps.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

// An entry for an older executable is there; the change writes the new one.
struct AutostartEnable {
  // The entry for the older executable exists before the change, so enabling replaces a file
  // rather than creating one; expect_before compares against exactly these bytes.
  AutostartEnable() {
    fs::create_directories(dir / "autostart");
    test::write_file(autostart.entry_path(), old_text);
  }
  bool change() { return autostart.enable().has_value(); }
  void expect_before() { EXPECT_EQ(test::read_file(autostart.entry_path()), old_text); }
  void expect_after() {
    EXPECT_EQ(test::read_file(autostart.entry_path()), autostart_entry("/new/keldra", {"--startup"}));
    EXPECT_EQ(autostart.is_enabled(), true);
  }
  // A file left at the .tmp name after a fault passes only if it holds old_text, the version that
  // stood at this name before the change.
  std::vector<std::string> settled_names() { return {"autostart/com.dalbek.keldra.desktop"}; }
  fs::path root() { return dir.path(); }

  test::TempDir dir;
  // Declared after dir, so dir is initialised before autostart is built from it.
  XdgAutostart autostart{dir / "autostart", "/new/keldra", {"--startup"}};
  std::string old_text = autostart_entry("/old/keldra", {"--startup"});
};

TEST(AutostartSaves, EnablingSurvivesEveryFailedStep) { test::expect_every_step_survives<AutostartEnable>(); }
TEST(AutostartSaves, NothingAtTheTempNameBlocksEnabling) {
  test::expect_plants_never_block<AutostartEnable>({{"autostart/com.dalbek.keldra.desktop.tmp"}});
}

}  // namespace
}  // namespace keldra
