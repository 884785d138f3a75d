/*
 * Covers the registration of the browser bridge's native messaging host. It checks the extension
 * id rule, the manifest JSON, and an install that writes the manifest into the data folder and a
 * copy under each browser's config folder. It also checks uninstall, rollback with each failure's
 * text, and the bridge_* commands that take their places from HostPlaces and normalise a typed id.
 * The fixture points XDG_CONFIG_HOME at a temporary root while each test runs and restores it
 * afterwards, so the browser copies never land in the real config folder.
 */
#include "lib/native_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace keldra {
namespace {

// A 32-character id made of the letters a to p, which is the alphabet the rule below accepts.
const std::string kId = "abcdefghijklmnopabcdefghijklmnop";

class NativeHost : public ::testing::Test {
 protected:
  // The old value is saved, or its absence recorded, before the variable is pointed at the
  // temporary config folder.
  NativeHost() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_ = old;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~NativeHost() override {
    // An unset variable is unset again rather than set to an empty value.
    if (old_config_) {
      ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  std::filesystem::path chrome() const {
    return root_ / "config/google-chrome/NativeMessagingHosts/com.keldra.bridge.json";
  }
  std::filesystem::path edge() const {
    return root_ / "config/microsoft-edge/NativeMessagingHosts/com.keldra.bridge.json";
  }
  std::filesystem::path data() const { return root_ / "data/com.dalbek.keldra"; }
  // Places with a fixed executable path and the test's data folder; tests replace either lambda to
  // make that place missing.
  HostPlaces places() const {
    return {[] { return std::optional<std::filesystem::path>("/opt/keldra/keldra"); },
            [this] { return std::optional<std::filesystem::path>(data()); }};
  }

  test::TempDir root_;
  std::optional<std::string> old_config_;
};

TEST(ExtensionId, Rule) {
  // Exactly 32 characters, each from 'a' to 'p'. A 'q', an uppercase letter, a digit, a space, the
  // wrong length or an empty id all fail.
  const std::pair<std::string, bool> cases[] = {
      {kId, true},
      {std::string(32, 'p'), true},
      {std::string(31, 'a'), false},
      {std::string(33, 'a'), false},
      {std::string(31, 'a') + "q", false},
      {std::string(31, 'a') + "A", false},
      {std::string(31, 'a') + "1", false},
      {std::string(15, 'a') + " " + std::string(16, 'a'), false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_extension_id(text), want) << text;
}

TEST(Manifest, CompactSortedAndEscaped) {
  // Keys are sorted and the JSON has no spaces. The origin wraps the id and ends in a slash.
  EXPECT_EQ(native_host_manifest("/opt/keldra/keldra", kId),
            R"({"allowed_origins":["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"],)"
            R"("description":"Keldra","name":"com.keldra.bridge","path":"/opt/keldra/keldra","type":"stdio"})");
  const std::string odd = native_host_manifest("/tmp/a\"b\\c\nd\x01\xC3\xA9", kId);
  EXPECT_NE(odd.find(R"("path":"/tmp/a\"b\\c\nd\u0001)" "\xC3\xA9" R"(")"), std::string::npos) << odd;
}

TEST_F(NativeHost, InstallWritesManifestAndBrowserCopies) {
  ASSERT_TRUE(install_native_host("/opt/keldra/keldra", data(), kId));
  const std::string want = native_host_manifest("/opt/keldra/keldra", kId);
  EXPECT_EQ(test::read_file(manifest_path(data())), want);
  EXPECT_EQ(test::read_file(chrome()), want);
  EXPECT_EQ(test::read_file(edge()), want);
  struct stat st{};
  ASSERT_EQ(::stat(data().c_str(), &st), 0);
  // The data folder is made with mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(bridge_installed());

  // Reinstalling with another id leaves only that id.
  const std::string other(32, 'b');
  // A second install overwrites every copy rather than adding a second origin, and leaves no .tmp
  // file behind.
  ASSERT_TRUE(install_native_host("/opt/keldra/keldra", data(), other));
  EXPECT_EQ(test::read_file(edge()), native_host_manifest("/opt/keldra/keldra", other));
  EXPECT_FALSE(std::filesystem::exists(chrome().string() + ".tmp"));
}

TEST_F(NativeHost, InstalledWhenEitherBrowserCopyExists) {
  ASSERT_TRUE(install_native_host("/opt/keldra/keldra", data(), kId));
  std::filesystem::remove(chrome());
  EXPECT_TRUE(bridge_installed());
  std::filesystem::remove(edge());
  // Only the browser copies count as installed; the manifest in the data folder is still there.
  EXPECT_FALSE(bridge_installed());  // the manifest alone does not count
  EXPECT_TRUE(std::filesystem::exists(manifest_path(data())));
}

TEST_F(NativeHost, UninstallRemovesEverythingAndToleratesAbsence) {
  // Uninstalling with nothing registered succeeds.
  ASSERT_TRUE(uninstall_native_host(data()));  // nothing registered
  ASSERT_TRUE(install_native_host("/opt/keldra/keldra", data(), kId));
  std::filesystem::remove(edge());
  ASSERT_TRUE(uninstall_native_host(data()));
  EXPECT_FALSE(std::filesystem::exists(chrome()));
  EXPECT_FALSE(std::filesystem::exists(manifest_path(data())));
  // Only the copy is removed, not the NativeMessagingHosts folder that holds it.
  EXPECT_TRUE(std::filesystem::exists(chrome().parent_path()));  // other hosts live there
}

TEST_F(NativeHost, BrowserFailuresRollBackWithTheirTexts) {
  struct Case {
    const char* blocker;  // a plain file where a folder or the copy must go
    const char* error;
  };
  // The first blocker stops the first browser's folder, the second stops the second browser's
  // folder after the first copy was written, and the third stops the temp file of the second copy.
  const Case cases[] = {
      {"config/google-chrome", kCreateKeyText},
      {"config/microsoft-edge/NativeMessagingHosts", kCreateKeyText},
      {"config/microsoft-edge/NativeMessagingHosts/com.keldra.bridge.json.tmp/x", kWriteValueText},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(root_ / "config");
    const auto blocker = root_ / c.blocker;
    // For the last case, a folder is made at the temp file's name, so writing the temp copy fails.
    if (std::string_view(c.blocker).ends_with("/x")) {
      std::filesystem::create_directories(blocker);  // the temp file's name is taken by a folder
    } else {
      std::filesystem::create_directories(blocker.parent_path());
      test::write_file(blocker, "");
    }
    auto r = install_native_host("/opt/keldra/keldra", data(), kId);
    ASSERT_FALSE(r) << c.blocker;
    EXPECT_EQ(r.error().text, c.error) << c.blocker;
    // Each failure takes back what was already written: the manifest, the first browser's copy,
    // and the registration.
    EXPECT_FALSE(std::filesystem::exists(manifest_path(data()))) << c.blocker;
    EXPECT_FALSE(std::filesystem::exists(chrome())) << c.blocker;
    EXPECT_FALSE(bridge_installed()) << c.blocker;
  }
}

TEST_F(NativeHost, FileSystemFailuresKeepBrowsersUntouched) {
  // The data folder cannot be made: a file stands in its way.
  test::write_file(root_ / "data", "");
  auto r = install_native_host("/opt/keldra/keldra", data(), kId);
  ASSERT_FALSE(r);
  // The failure text is the system's message for ENOTDIR, and no browser folder was created.
  EXPECT_EQ(r.error().text, std::generic_category().message(ENOTDIR));
  EXPECT_FALSE(std::filesystem::exists(root_ / "config"));

  // An executable path that is not UTF-8 would be registered changed.
  std::filesystem::remove(root_ / "data");
  // A path that is not UTF-8 is refused with kBadPathText before anything is written.
  auto bad = install_native_host("/opt/k\xFF/keldra", data(), kId);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, kBadPathText);
  EXPECT_FALSE(std::filesystem::exists(manifest_path(data())));
  EXPECT_FALSE(bridge_installed());
}

TEST_F(NativeHost, UninstallReportsWhatCannotBeRemoved) {
  ASSERT_TRUE(install_native_host("/opt/keldra/keldra", data(), kId));
  // A folder where Chrome's copy should be cannot be unlinked, even by root.
  std::filesystem::remove(chrome());
  std::filesystem::create_directory(chrome());
  // The uninstall goes on past the copy it cannot remove, so the second copy and the manifest are
  // still gone, and it reports kDeleteKeyText.
  auto r = uninstall_native_host(data());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kDeleteKeyText);
  EXPECT_FALSE(std::filesystem::exists(edge()));  // the others are still removed
  EXPECT_FALSE(std::filesystem::exists(manifest_path(data())));

  // The manifest's own failure takes precedence.
  std::filesystem::create_directories(manifest_path(data()) / "x");
  // When the manifest path is a non-empty folder, the manifest's own error text (EISDIR) is
  // reported instead.
  auto m = uninstall_native_host(data());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text, std::generic_category().message(EISDIR));
}

TEST_F(NativeHost, BridgeInstallNormalisesTheTypedId) {
  // Surrounding whitespace, including the em space, is trimmed and uppercase is folded. Ids that
  // are still the wrong length, contain a space, use a letter past 'p' or are not UTF-8 are
  // refused with e.badExtensionId and register nothing.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  " + kId + "\n", kId},
      {"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", kId},
      {"\xE2\x80\x83" + kId, kId},  // an em space
      {kId.substr(1), std::nullopt},
      {kId + "a", std::nullopt},
      {kId.substr(1) + "z", std::nullopt},
      {kId.substr(0, 16) + " " + kId.substr(17), std::nullopt},
      {"\xFF" + kId, std::nullopt},
  };
  for (const auto& [typed, stored] : cases) {
    // The config folder is cleared for each case, so every accepted id is checked against a fresh
    // copy.
    std::filesystem::remove_all(root_ / "config");
    auto r = bridge_install(places(), typed);
    if (stored) {
      ASSERT_TRUE(r) << typed;
      EXPECT_EQ(test::read_file(chrome()), native_host_manifest("/opt/keldra/keldra", *stored));
    } else {
      ASSERT_FALSE(r) << typed;
      EXPECT_EQ(r.error(), "e.badExtensionId") << typed;
      EXPECT_FALSE(bridge_installed()) << typed;
    }
  }
}

TEST_F(NativeHost, BridgeCommandsAnswerInternalWhenPlacesAreMissing) {
  // Each copy of places loses just one place; both the install and the uninstall then answer
  // e.internal.
  HostPlaces no_exe = places();
  no_exe.executable = [] { return std::optional<std::filesystem::path>(); };
  HostPlaces no_data = places();
  no_data.data_dir = [] { return std::optional<std::filesystem::path>(); };
  EXPECT_EQ(bridge_install(no_exe, kId).error(), "e.internal");
  EXPECT_EQ(bridge_install(no_data, kId).error(), "e.internal");
  EXPECT_FALSE(bridge_installed());
  EXPECT_EQ(bridge_uninstall(no_data).error(), "e.internal");

  // An install error from the file system reaches the command as e.internal; once the blocker is
  // gone, install and uninstall succeed.
  test::write_file(root_ / "data", "");  // folder cannot be made
  EXPECT_EQ(bridge_install(places(), kId).error(), "e.internal");
  std::filesystem::remove(root_ / "data");
  ASSERT_TRUE(bridge_install(places(), kId));
  ASSERT_TRUE(bridge_uninstall(places()));
  EXPECT_FALSE(bridge_installed());
}

TEST(CurrentExecutable, IsThisTestProgram) {
  // The path is absolute, and its file name is this test binary's.
  auto exe = current_executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "native_host_test");
}

}  // namespace
}  // namespace keldra
