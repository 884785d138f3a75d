/*
 * Tests three app entry points. has_startup_flag must match exactly across every argv element,
 * including the program path. The app context must be built on its own thread with the embedded
 * assets. app_main must return 0 after the relay seam handles an extension-origin argument.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/app_main.h"
#include "app/context_thread.h"

namespace keldra {
namespace {

TEST(StartupFlagTest, ExactArgumentOnly) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const Case cases[] = {
      {{"keldra"}, false},
      {{"keldra", "--startup"}, true},
      {{"--startup"}, true},  // the program path counts too
      {{"keldra", "--Startup"}, false},
      {{"keldra", "--startup=1"}, false},
      {{"keldra", " --startup"}, false},
      {{"keldra", "x", "--startup"}, true},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // const_cast is needed because has_startup_flag takes char** like main. The strings in c.args
    // outlive argv.
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    // Printing the last argument identifies the failing case in the output.
    EXPECT_EQ(has_startup_flag(static_cast<int>(argv.size()), argv.data()), c.hidden) << c.args.back();
  }
}

TEST(ContextThreadTest, BuildsTheRecordOnItsOwnThread) {
  auto ctx = build_context_on_thread(AssetProvider::embedded());
  ASSERT_TRUE(ctx.has_value());
  ASSERT_TRUE(ctx->assets != nullptr);
  EXPECT_TRUE(ctx->assets->contains("/index.html"));
  EXPECT_EQ(ctx->identity.version, "0.58.57");
}

TEST(AppMainTest, RelayStartEndsWithoutTheDesktopProgram) {
  AppSeams seams;
  int relays = 0;
  // The seam counts its calls and reports success, so the test can check the relay ran exactly
  // once.
  seams.relay = [&](int, char**) { return ++relays > 0; };
  char arg0[] = "keldra";
  char arg1[] = "chrome-extension://abc/";
  char* argv[] = {arg0, arg1, nullptr};
  EXPECT_EQ(app_main(2, argv, seams), 0);
  EXPECT_EQ(relays, 1);
}

}  // namespace
}  // namespace keldra
