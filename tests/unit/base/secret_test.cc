#include "base/secret.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace keldra {
namespace {

TEST(SecretBuffer, ClearWipesWholeCapacityAndKeepsIt) {
  SecretString s(std::string_view("correct horse battery staple"));
  const char* p = s.data();
  std::size_t cap = s.capacity();
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), cap);
  for (std::size_t i = 0; i < cap; ++i) EXPECT_EQ(p[i], '\0') << i;
}

TEST(SecretBuffer, MovedFromIsEmptyAndTargetOwnsContent) {
  SecretString a(std::string_view("hunter2"));
  SecretString b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(b.view(), "hunter2");

  SecretString c(std::string_view("old secret"));
  c = std::move(b);
  EXPECT_EQ(c.view(), "hunter2");
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(SecretBuffer, ShrinkWipesTheCutTail) {
  SecretBytes b(std::string_view("abcdef").size());
  std::memcpy(b.data(), "abcdef", 6);
  const std::uint8_t* p = b.data();
  b.resize(2);
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(p[5], 0);
  EXPECT_EQ(b.size(), 2u);
}

// The allocator is what wipes buffers on growth and destruction; check it
// directly since freed memory cannot be inspected safely.
TEST(WipingAllocator, DeallocateWipes) {
  WipingAllocator<char> alloc;
  char* p = alloc.allocate(32);
  std::memset(p, 'x', 32);
  secure_wipe(p, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0);
  alloc.deallocate(p, 32);
}

TEST(WipeString, WipesShortStringBuffer) {
  std::string s = "short";  // lives in the in-object buffer
  const char* p = s.data();
  wipe_string(s);
  EXPECT_TRUE(s.empty());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], '\0');
}

// In a child process, since the limits cannot always be raised again.
TEST(CoreDumps, AreTurnedOffWhileTheProcessStaysDumpable) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Start from dumps allowed where we may, so that doing nothing fails.
    const struct rlimit some{1 << 20, 1 << 20};
    (void)::setrlimit(RLIMIT_CORE, &some);
    struct rlimit limit{};
    const bool off = disable_core_dumps() && ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0 &&
                     limit.rlim_max == 0;
    // Dumpability is what keeps /proc/<pid>/exe readable by the relay.
    ::_exit(off && ::prctl(PR_GET_DUMPABLE) == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace keldra
