/*
 * Tests how the bridge endpoint is named and placed: the pipe name built from USER, the choice of
 * socket folder between XDG_RUNTIME_DIR and a per-user folder under TMPDIR, and the length limit
 * on a socket address. Each test sets the environment with ScopedEnv and makes real folders under
 * a temporary root. It then checks which folder bridge_dir picks, whether that call creates it,
 * and the mode it ends up with.
 */
#include "pipe/endpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipe_fixtures.h"
#include "support/test_support.h"

namespace keldra {
namespace {

using test::ScopedEnv;

TEST(PipeName, FromUserOrStandIn) {
  // An empty USER gives an empty suffix, while an unset USER or one that isn't valid UTF-8 falls
  // back to "user".
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"alice", "com.keldra.bridge-alice"},
      {"", "com.keldra.bridge-"},
      {std::nullopt, "com.keldra.bridge-user"},
      {"bad\xFFname", "com.keldra.bridge-user"},
  };
  for (const auto& [user, want] : cases) {
    ScopedEnv env("USER", user);
    EXPECT_EQ(pipe_name(), want);
  }
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  // Only the permission bits, from lstat so a link isn't followed; 0 when the path is missing.
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(BridgeDir, RuntimeFolderOnlyWhenPrivate) {
  test::TempDir root;
  const auto good = root / "good";
  ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
  const auto open = root / "open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  const auto link = root / "link";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  // The fallback folder is keldra-<euid> under TMPDIR.
  const auto own = root / ("keldra-" + std::to_string(::geteuid()));
  ScopedEnv tmp("TMPDIR", root.path().string());

  // Only an existing absolute folder of mode 0700 that isn't a link is used as is; a wider mode, a
  // symlink, a relative path, a missing folder or an unset variable all fall back.
  const std::pair<std::optional<std::string>, std::filesystem::path> cases[] = {
      {good.string(), good},
      {open.string(), own},
      {link.string(), own},
      {"relative/dir", own},
      {(root / "missing").string(), own},
      {std::nullopt, own},
  };
  for (const auto& [runtime, want] : cases) {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    auto dir = bridge_dir(true);
    ASSERT_TRUE(dir) << runtime.value_or("unset") << ": " << dir.error().text;
    EXPECT_EQ(*dir, want) << runtime.value_or("unset");
  }
  // The fallback, created by the server-side call above, is private.
  EXPECT_EQ(mode_of(own), 0700u);
}

TEST(BridgeDir, FallbackMadeOnlyByServerAndRefusedWhenNotPrivate) {
  test::TempDir root;
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", root.path().string());
  const auto own = root / ("keldra-" + std::to_string(::geteuid()));

  // With false, bridge_dir only looks: with no runtime folder it fails and creates nothing.
  auto client = bridge_dir(false);
  ASSERT_FALSE(client);
  EXPECT_FALSE(std::filesystem::exists(own));

  // A narrow umask does not leave the new folder unusable.
  mode_t old = ::umask(0277);
  auto server = bridge_dir(true);
  ::umask(old);
  ASSERT_TRUE(server);
  EXPECT_EQ(mode_of(own), 0700u);

  // A folder someone opened up is not trusted, nor silently repaired.
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  auto refused = bridge_dir(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "dossier du pipe non sur");
  EXPECT_EQ(mode_of(own), 0755u);
}

TEST(BridgeDir, FolderOfAnotherUserRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  test::TempDir root;
  const auto theirs = root / "theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  // Both candidates are 0700 but owned by another uid, so neither is accepted and bridge_dir fails
  // instead of falling back further.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const auto own = root / ("keldra-" + std::to_string(::geteuid()));
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
  ScopedEnv runtime("XDG_RUNTIME_DIR", theirs.string());
  ScopedEnv tmp("TMPDIR", root.path().string());
  EXPECT_FALSE(bridge_dir(true));
}

TEST(SocketPath, RefusesAddressTooLong) {
  EXPECT_TRUE(socket_path("/run/user/1000", "com.keldra.bridge-alice"));
  // A slash, 100 characters, another slash and the 23-character name make 125 bytes, more than a
  // Unix socket address holds, so a message is returned.
  auto r = socket_path("/" + std::string(100, 'd'), "com.keldra.bridge-alice");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
}

}  // namespace
}  // namespace keldra
