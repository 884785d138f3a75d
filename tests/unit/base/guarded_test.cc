#include "base/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace keldra {
namespace {

TEST(Guarded, StartsEmptyAndHoldsValue) {
  Guarded<std::string> g;
  EXPECT_FALSE(g.usable());
  {
    auto lk = g.lock();
    EXPECT_FALSE(lk.has_value());
    lk.slot() = "open";
    EXPECT_FALSE(g.usable());  // seen once the guard lets go
  }
  EXPECT_TRUE(g.usable());
  auto lk = g.lock();
  ASSERT_TRUE(lk.has_value());
  EXPECT_EQ(*lk, "open");
  EXPECT_FALSE(lk.poisoned());
  EXPECT_TRUE(g.usable());  // read without waiting for the lock held here
}

TEST(Guarded, UnwindingThroughAGuardPoisonsForever) {
  Guarded<int> g;
  try {
    auto lk = g.lock();
    lk.slot() = 1;
    throw std::runtime_error("stop halfway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(g.poisoned());
  EXPECT_FALSE(g.usable());  // a value, but poisoned
  {
    auto lk = g.lock();
    lk.slot().reset();  // emptying does not clear the flag
  }
  EXPECT_TRUE(g.poisoned());
}

TEST(Guarded, GuardTakenDuringUnwindingDoesNotPoison) {
  Guarded<int> g;
  struct Cleanup {
    Guarded<int>* g;
    ~Cleanup() { auto lk = g->lock(); }
  };
  try {
    Cleanup c{&g};
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.poisoned());
}

}  // namespace
}  // namespace keldra
