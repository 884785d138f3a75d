#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "support/test_support.h"

namespace keldra::test {

// One call of the file layer, by kind and by its rank among the calls of
// that kind.
struct FaultStep {
  FaultyFileOps::Op op;
  int nth;
};

inline std::string step_name(const FaultStep& s) {
  static constexpr const char* kNames[] = {"open", "read", "write", "fstat", "fchmod", "fsync", "close", "rename"};
  return std::string(kNames[static_cast<int>(s.op)]) + " #" + std::to_string(s.nth);
}

// The names in a folder and its subfolders, relative and sorted.
inline std::vector<std::string> tree_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Makes a durable change fail at each call of the file layer in turn: it
// counts the calls of one undisturbed run, then, for each of them, builds a
// fresh Fixture and runs fixture.change() with only that call failing.
//
// The Fixture sets up the old file (and the open store) in its constructor
// and provides:
//   bool change();         the change under test; true when it reports success
//   void expect_before();  file and memory exactly as the constructor left them
//   void expect_after();   file and memory both hold the change
//   std::vector<std::string> settled_names();  the files expected once a save
//                          has succeeded (as tree_names gives them)
//   std::filesystem::path root();  the folder to list
//
// A change that reports failure must leave everything as before; one that
// reports success must have saved. Either way the same change made again
// without faults succeeds (when it has not already) and nothing is left over.
template <class Fixture>
void expect_every_step_survives() {
  std::vector<FaultStep> steps;
  {
    Fixture f;
    FaultyFileOps counting;
    {
      ScopedFileOps scoped(counting);
      ASSERT_TRUE(f.change()) << "the change fails without any fault";
    }
    for (int op = 0; op <= static_cast<int>(FaultyFileOps::Op::Rename); ++op) {
      const auto kind = static_cast<FaultyFileOps::Op>(op);
      for (int n = 0; n < counting.calls(kind); ++n) steps.push_back({kind, n});
    }
  }
  ASSERT_FALSE(steps.empty());
  for (const FaultStep& step : steps) {
    SCOPED_TRACE(step_name(step));
    Fixture f;
    bool done;
    {
      FaultyFileOps faulty;
      faulty.fail(step.op, step.nth);
      ScopedFileOps scoped(faulty);
      done = f.change();
    }
    if (!done) {
      f.expect_before();
      ASSERT_TRUE(f.change()) << "the change fails again once the fault is gone";
    }
    f.expect_after();
    EXPECT_EQ(tree_names(f.root()), f.settled_names());
  }
}

}  // namespace keldra::test
