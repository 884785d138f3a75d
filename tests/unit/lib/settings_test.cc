/*
 * Checks the settings store: parsing a config record, loading it with a default for anything
 * unreadable, and setters that rewrite the whole record. It also covers the application data
 * folder that the store lives in. Setters are shown to read the current file, change one field and
 * write the record back atomically. They keep an unparsable file aside as config.json.bad and
 * refuse to write when the current file could not be read. FaultyFileOps, installed through
 * ScopedFileOps, makes chosen file operations fail so the tests can check these failure rules.
 */
#include "lib/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "support/test_support.h"

namespace keldra {
namespace {

using test::FaultyFileOps;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// parse_config takes raw bytes, so each text case is viewed as bytes unchanged, with no terminator
// added.
std::span<const std::uint8_t> bytes(std::string_view s) { return as_bytes(s); }

// The exact pretty form a setter writes for a default record: all four keys in fixed order,
// two-space indent, no trailing newline. It must parse back to Config{}.
constexpr std::string_view kDefaultText =
    "{\n  \"vault_path\": null,\n  \"autostart_initialized\": false,\n  \"sync_dir\": null,\n  \"device_id\": null\n}";

// An object may hold any subset of the four keys, where null counts as absent and unknown keys are
// ignored even when nested. An array gives the fields by position and needs one to four elements.
// A wrong type, a duplicate key, trailing text, a byte order mark, invalid UTF-8, an empty input
// or a bare string all refuse the input.
TEST(ParseConfig, AcceptsObjectsAndArraysAndRefusesTheRest) {
  // Field order is vault_path, autostart_initialized, sync_dir, device_id, the same order the
  // array form uses.
  const Config all{"/v/vault.keldra", true, "/sync", "dev"};
  struct Case {
    std::string_view text;
    std::optional<Config> config;
  } cases[] = {
      {"{}", Config{}},
      {kDefaultText, Config{}},
      {R"({"vault_path":"/v/vault.keldra","autostart_initialized":true,"sync_dir":"/sync","device_id":"dev"})", all},
      {R"( {"device_id":"dev","sync_dir":"/sync","autostart_initialized":true,"vault_path":"/v/vault.keldra"} )"
       "\n",
       all},
      {R"({"vault_path":null,"sync_dir":null})", Config{}},
      {R"({"vault_path":""})", Config{"", false, std::nullopt, std::nullopt}},
      {R"({"theme":{"x":[1,null]},"sync_dir":"é/s"})", Config{std::nullopt, false, "é/s", std::nullopt}},
      {R"(["/v/vault.keldra",true,"/sync","dev"])", all},
      {R"([null])", Config{}},
      {R"([null,true])", Config{std::nullopt, true, std::nullopt, std::nullopt}},
      {R"([])", std::nullopt},
      {R"([null,false,null,null,null])", std::nullopt},
      {R"({"autostart_initialized":null})", std::nullopt},
      {R"({"autostart_initialized":1})", std::nullopt},
      {R"({"device_id":5})", std::nullopt},
      {R"({"sync_dir":"a","sync_dir":"b"})", std::nullopt},
      {R"({"vault_path":null}x)", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{\"sync_dir\":\"\xff\"}", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {"\"text\"", std::nullopt},
  };
  // Presence is asserted first so that *c.config is read only when both sides hold a value. The
  // streamed text names the failing case.
  for (const auto& c : cases) {
    auto got = parse_config(bytes(c.text));
    ASSERT_EQ(got.has_value(), c.config.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.config) << c.text;
    }
  }
}

class SettingsFile : public ::testing::Test {
 protected:
  // The file sits one folder below the temporary directory, so a setter called before put must
  // cope with a missing parent.
  fs::path path() const { return dir_ / "app" / "config.json"; }
  void put(std::string_view text) {
    fs::create_directories(path().parent_path());
    write_file(path(), text);
  }
  TempDir dir_;
};

// load_settings reports no error; a missing, truncated or otherwise unreadable file gives
// Config{}.
TEST_F(SettingsFile, LoadGivesTheDefaultForAnythingUnreadable) {
  EXPECT_EQ(load_settings(path()), Config{});  // missing
  put("{\"sync_dir\":");
  EXPECT_EQ(load_settings(path()), Config{});
  fs::remove(path());
  // Opening a FIFO for reading blocks until a writer appears, so this check only returns if load
  // refuses or skips such a file.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  EXPECT_EQ(load_settings(path()), Config{});  // and does not wait for a writer
  fs::remove(path());
  put(R"({"device_id":"d"})");
  EXPECT_EQ(load_settings(path()), (Config{std::nullopt, false, std::nullopt, "d"}));
}

// A setter writes the complete record, not just its own field, with mode 0600. It leaves neither a
// temporary nor a backup file behind.
TEST_F(SettingsFile, SetterWritesTheWholeRecordPrettyAndPrivate) {
  ASSERT_TRUE(settings_mark_autostart_initialized(path()).has_value());
  EXPECT_EQ(read_file(path()),
            "{\n  \"vault_path\": null,\n  \"autostart_initialized\": true,\n  \"sync_dir\": null,\n"
            "  \"device_id\": null\n}");
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "app" / "config.json.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "app" / "config.json.bad"));
}

// Known fields survive a setter because they are read first. Unknown keys are lost because the
// record is rebuilt from Config.
TEST_F(SettingsFile, SettersKeepTheOtherFieldsAndDropUnknownKeys) {
  put(R"({"theme":"dark","vault_path":"/moved/vault.keldra","device_id":"dev"})");
  ASSERT_TRUE(settings_set_sync_dir(path(), fs::path("/home/u/Sync")).has_value());
  EXPECT_EQ(load_settings(path()), (Config{"/moved/vault.keldra", false, "/home/u/Sync", "dev"}));
  EXPECT_EQ(read_file(path()).find("theme"), std::string::npos);

  ASSERT_TRUE(settings_set_vault_path(path(), "/other/vault.keldra").has_value());
  ASSERT_TRUE(settings_mark_autostart_initialized(path()).has_value());
  ASSERT_TRUE(settings_set_sync_dir(path(), std::nullopt).has_value());
  EXPECT_EQ(load_settings(path()), (Config{"/other/vault.keldra", true, std::nullopt, "dev"}));
  EXPECT_FALSE(fs::exists(dir_ / "app" / "config.json.bad"));
}

// Each damaged text is copied to config.json.bad before replacement, and the new record holds only
// defaults plus the one change. Each pass replaces the previous backup.
TEST_F(SettingsFile, AnUnparsableFileIsKeptBesideBeforeItIsReplaced) {
  const std::string_view damaged[] = {
      "{\"vault_path\": \"/moved/vault.keldra\",",  // cut short
      R"({"vault_path":"/moved/vault.keldra","autostart_initialized":null})",
      R"({"sync_dir":"a","sync_dir":"b"})",
      R"({"device_id":"d"} trailing)",
      "\xEF\xBB\xBF{\"device_id\":\"d\"}",
  };
  for (std::string_view text : damaged) {
    SCOPED_TRACE(text);
    put(text);
    ASSERT_TRUE(settings_set_sync_dir(path(), fs::path("/s")).has_value());
    EXPECT_EQ(load_settings(path()), (Config{std::nullopt, false, "/s", std::nullopt}));
    EXPECT_EQ(read_file(dir_ / "app" / "config.json.bad"), text);
  }

  // When the damaged file cannot be kept, it is not overwritten either.
  put("damaged");
  // A directory in place of the backup file makes the copy fail. The setter must then answer Io
  // and leave the original untouched.
  fs::remove(dir_ / "app" / "config.json.bad");
  fs::create_directory(dir_ / "app" / "config.json.bad");
  EXPECT_EQ(settings_mark_autostart_initialized(path()).error(), SettingsError::Io);
  EXPECT_EQ(read_file(path()), "damaged");
}

TEST_F(SettingsFile, AFailedSaveKeepsTheOldFileAndTheNextOneWorks) {
  using Op = FaultyFileOps::Op;
  // One save is tried per failing operation. Afterwards the old file must be intact, and nothing
  // left behind may block the next save.
  for (Op op : {Op::Open, Op::Write, Op::Fsync, Op::Rename}) {
    put(R"({"device_id":"dev"})");
    {
      FaultyFileOps faulty;
      // Opens 0 and 1 read the current file, so the count of 2 makes the write's open fail rather
      // than the read.
      faulty.fail(op, op == Op::Open ? 2 : 0);  // opens 0 and 1 read the current file
      ScopedFileOps scoped(faulty);
      EXPECT_EQ(settings_set_sync_dir(path(), fs::path("/s")).error(), SettingsError::Io);
    }
    EXPECT_EQ(read_file(path()), R"({"device_id":"dev"})");
    ASSERT_TRUE(settings_set_sync_dir(path(), fs::path("/s")).has_value());
    EXPECT_EQ(load_settings(path()), (Config{std::nullopt, false, "/s", "dev"}));
  }
}

// A transient read failure must not let a setter write the defaults over
// fields it could not see (a moved vault, the device id).
TEST_F(SettingsFile, AFileThatCannotBeReadIsNotReplaced) {
  using Op = FaultyFileOps::Op;
  const std::string_view text = R"({"vault_path":"/moved/vault.keldra"})";
  // Each way the read can fail is tried, first through a setter and then through
  // settings_device_id_or_insert.
  for (Op op : {Op::Open, Op::Fstat, Op::Read}) {
    put(text);
    {
      FaultyFileOps faulty;
      faulty.fail(op, 0);
      ScopedFileOps scoped(faulty);
      EXPECT_EQ(settings_set_sync_dir(path(), fs::path("/s")).error(), SettingsError::Io);
    }
    {
      FaultyFileOps faulty;
      faulty.fail(op, 0);
      ScopedFileOps scoped(faulty);
      // Even when the file cannot be read, the candidate id is answered, but nothing is written.
      EXPECT_EQ(settings_device_id_or_insert(path(), "dev"), "dev");
    }
    EXPECT_EQ(read_file(path()), text);
  }
  // Once faults stop, the moved vault path is still there to be kept.
  ASSERT_TRUE(settings_set_sync_dir(path(), fs::path("/s")).has_value());
  EXPECT_EQ(load_settings(path()), (Config{"/moved/vault.keldra", false, "/s", std::nullopt}));
}

TEST_F(SettingsFile, PathsThatAreNotUtf8AreRefused) {
  put(R"({"device_id":"dev"})");
  const fs::path bad = "/home/u/\xff\xfe";
  // Both setters check for UTF-8 before touching the file, as the unchanged content on the next
  // lines shows.
  EXPECT_EQ(settings_set_sync_dir(path(), bad).error(), SettingsError::NotUtf8);
  EXPECT_EQ(settings_set_vault_path(path(), bad / "vault.keldra").error(), SettingsError::NotUtf8);
  EXPECT_EQ(read_file(path()), R"({"device_id":"dev"})");
  ASSERT_TRUE(settings_set_sync_dir(path(), fs::path("/home/u/Dossier é")).has_value());
  EXPECT_EQ(load_settings(path()).sync_dir, "/home/u/Dossier é");
}

// The first call stores its candidate, and later calls return the stored id and ignore their own.
TEST_F(SettingsFile, DeviceIdIsMadeOnce) {
  EXPECT_EQ(settings_device_id_or_insert(path(), "first"), "first");
  EXPECT_EQ(settings_device_id_or_insert(path(), "second"), "first");
  EXPECT_EQ(load_settings(path()).device_id, "first");

  // A failed save still answers with the candidate, and is not remembered.
  fs::remove(path());
  {
    FaultyFileOps faulty;
    faulty.fail(FaultyFileOps::Op::Rename, 0);
    ScopedFileOps scoped(faulty);
    // The rename fails, so the candidate is answered without being stored, and the next call
    // stores its own.
    EXPECT_EQ(settings_device_id_or_insert(path(), "lost"), "lost");
  }
  EXPECT_EQ(settings_device_id_or_insert(path(), "kept"), "kept");
}

// Two threads each set a different field 40 times. Both final values are present only if each
// setter's read-modify-write is serialized; otherwise one thread's stale read would overwrite the
// other's field.
TEST_F(SettingsFile, ConcurrentSettersBothTakeEffect) {
  constexpr int kRounds = 40;
  std::thread a([&] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(settings_set_vault_path(path(), "/v/" + std::to_string(i)));
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(settings_set_sync_dir(path(), fs::path("/s/" + std::to_string(i))));
  });
  a.join();
  b.join();
  const Config c = load_settings(path());
  EXPECT_EQ(c.vault_path, "/v/" + std::to_string(kRounds - 1));
  EXPECT_EQ(c.sync_dir, "/s/" + std::to_string(kRounds - 1));
}

// Resolving either path creates the application folder with mode 0700. A stored vault_path wins,
// even when it is an empty string. A null or unparsable record falls back to the default path, and
// an empty data home answers "e.internal".
TEST(VaultPath, ResolvesInTheApplicationDataFolder) {
  TempDir dir;
  const FixedAppDirs dirs(dir / "share");
  const fs::path app = dir / "share" / "com.dalbek.keldra";

  EXPECT_EQ(vault_path(dirs), app / "vault.keldra");
  EXPECT_EQ(config_path(dirs), app / "config.json");
  struct stat st{};
  ASSERT_EQ(::stat(app.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  write_file(app / "config.json", R"({"vault_path":"/elsewhere/vault.keldra"})");
  EXPECT_EQ(vault_path(dirs), fs::path("/elsewhere/vault.keldra"));
  write_file(app / "config.json", R"({"vault_path":""})");
  EXPECT_EQ(vault_path(dirs), fs::path());  // stored as it is, not defaulted
  write_file(app / "config.json", R"({"vault_path":null})");
  EXPECT_EQ(vault_path(dirs), app / "vault.keldra");
  write_file(app / "config.json", "garbage");
  EXPECT_EQ(vault_path(dirs), app / "vault.keldra");

  const FixedAppDirs nowhere{fs::path()};
  EXPECT_EQ(vault_path(nowhere).error(), "e.internal");
  EXPECT_EQ(config_path(nowhere).error(), "e.internal");
}

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied because the pointer from getenv may not stay valid after setenv. A
  // null value unsets the variable, and name_ must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An absolute XDG_DATA_HOME is used directly, while a relative or unset one falls back to
// HOME/.local/share. Resolving config_path also creates the folder.
TEST(AppDirs, FollowsTheXdgVariables) {
  TempDir dir;
  const std::string home = (dir / "home").string();
  const std::string xdg = (dir / "data").string();
  ScopedEnv h("HOME", home.c_str());
  {
    ScopedEnv x("XDG_DATA_HOME", xdg.c_str());
    EXPECT_EQ(app_data_dir(AppDirs{}), dir / "data" / "com.dalbek.keldra");
  }
  {
    ScopedEnv x("XDG_DATA_HOME", "relative/data");  // ignored, as the XDG rules ask
    EXPECT_EQ(app_data_dir(AppDirs{}), dir / "home" / ".local" / "share" / "com.dalbek.keldra");
  }
  ScopedEnv x("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(config_path(AppDirs{}), dir / "home" / ".local" / "share" / "com.dalbek.keldra" / "config.json");
  EXPECT_TRUE(fs::is_directory(dir / "home" / ".local" / "share" / "com.dalbek.keldra"));
}

}  // namespace
}  // namespace keldra
