/*
 * Tests that first-run autostart setup calls enable at most once per settings folder.
 * autostart_initialized is recorded in the settings file whether enable succeeds or fails, so
 * later runs never enable again.
 */
#include "app/first_run.h"

#include <gtest/gtest.h>

#include "lib/settings.h"
#include "support/test_support.h"

namespace keldra {
namespace {

// is_enabled reports true once enable has been called at all, failed calls included.
class CountingAutostart : public AutostartService {
 public:
  int enables = 0;
  bool fail = false;
  std::expected<bool, ServiceError> is_enabled() override { return enables > 0; }
  std::expected<void, ServiceError> enable() override {
    // Counted before the failure check, so failed attempts show in `enables`.
    ++enables;
    if (fail) return std::unexpected(ServiceError::Failed);
    return {};
  }
  std::expected<void, ServiceError> disable() override { return {}; }
};

TEST(FirstRunTest, EnablesOnceAndRecordsIt) {
  test::TempDir dir;
  FixedAppDirs dirs(dir.path());
  CountingAutostart autostart;
  enable_autostart_on_first_run(autostart, dirs);
  EXPECT_EQ(autostart.enables, 1);
  EXPECT_TRUE(load_settings(*config_path(dirs)).autostart_initialized);
  enable_autostart_on_first_run(autostart, dirs);  // the user may have turned it off since
  EXPECT_EQ(autostart.enables, 1);
}

TEST(FirstRunTest, AFailedEnableIsStillRecorded) {
  test::TempDir dir;
  FixedAppDirs dirs(dir.path());
  CountingAutostart autostart;
  autostart.fail = true;
  enable_autostart_on_first_run(autostart, dirs);
  // fail is still set here. A count of 1 shows the failed first attempt was recorded rather than
  // retried.
  enable_autostart_on_first_run(autostart, dirs);
  EXPECT_EQ(autostart.enables, 1);
  EXPECT_TRUE(load_settings(*config_path(dirs)).autostart_initialized);
}

}  // namespace
}  // namespace keldra
