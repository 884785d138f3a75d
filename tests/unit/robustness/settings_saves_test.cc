// The settings file under a failing file layer: a setter over a good file,
// and over one that does not parse (kept aside as config.json.bad first).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/settings.h"
#include "unit/robustness/fault_steps.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

// kParses picks the old file: true gives valid JSON with a vault path and a device id, false gives
// a truncated object that does not parse.
template <bool kParses>
struct SyncDirSetter {
  static constexpr std::string_view kOld =
      kParses ? R"({"vault_path":"/moved/vault.keldra","device_id":"dev"})" : R"({"vault_path":"/moved/vault.keldra",)";
  SyncDirSetter() { test::write_file(path, kOld); }
  bool change() { return settings_set_sync_dir(path, fs::path("/sync")).has_value(); }
  void expect_before() { EXPECT_EQ(test::read_file(path), kOld); }
  void expect_after() {
    // Over the good file the setter keeps vault_path and device_id and adds the sync folder; over
    // the damaged one nothing is kept but the sync folder.
    const Config want = kParses ? Config{"/moved/vault.keldra", false, "/sync", "dev"}
                                : Config{std::nullopt, false, "/sync", std::nullopt};
    EXPECT_EQ(load_settings(path), want);
    if (!kParses) {
      EXPECT_EQ(test::read_file(dir / "config.json.bad"), kOld);
    }
  }
  // config.json.bad did not exist before the change, so expect_settled counts any file left at its
  // temp name as left over, while config.json.tmp may still hold kOld.
  std::vector<std::string> settled_names() {
    if (kParses) return {"config.json"};
    return {"config.json", "config.json.bad"};
  }
  fs::path root() { return dir.path(); }

  test::TempDir dir;
  fs::path path = dir / "config.json";
};

TEST(SettingsSaves, ASetterSurvivesEveryFailedStep) { test::expect_every_step_survives<SyncDirSetter<true>>(); }
TEST(SettingsSaves, ASetterOverADamagedFileSurvivesEveryFailedStep) {
  test::expect_every_step_survives<SyncDirSetter<false>>();
}
TEST(SettingsSaves, NothingAtATempNameBlocksASave) {
  // Uses the damaged variant, the only one that writes config.json.bad, so both temp names are in
  // use.
  test::expect_plants_never_block<SyncDirSetter<false>>({{"config.json.tmp"}, {"config.json.bad.tmp"}});
}

}  // namespace
}  // namespace keldra
