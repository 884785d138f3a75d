#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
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
  static constexpr const char* kNames[] = {"open", "read", "write", "fstat", "unlink", "fsync", "close", "rename"};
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

// The regular files under a folder, by relative name, with their bytes.
inline std::map<std::string, std::string> tree_contents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink()) {
      out[std::filesystem::relative(e.path(), dir).string()] = read_file(e.path());
    }
  }
  return out;
}

// The files under `root` are the settled ones. Beside them may stand only a
// version that stood at a store's name before the change, where a failed
// step of its settling left it (at the temp name, or kept beside as
// "….replaced-…"): never anything else, never lost.
inline void expect_settled(const std::filesystem::path& root, const std::vector<std::string>& settled,
                           const std::map<std::string, std::string>& before) {
  const std::vector<std::string> names = tree_names(root);
  for (const std::string& want : settled) {
    EXPECT_TRUE(std::find(names.begin(), names.end(), want) != names.end()) << want << " is missing";
  }
  for (const std::string& name : names) {
    if (std::find(settled.begin(), settled.end(), name) != settled.end()) continue;
    const auto owner = std::find_if(settled.begin(), settled.end(), [&](const std::string& s) {
      return name == s + ".tmp" || name.starts_with(s + ".replaced-");
    });
    if (owner == settled.end() || !before.contains(*owner)) {
      ADD_FAILURE() << name << " is left over";
      continue;
    }
    EXPECT_EQ(read_file(root / name), before.at(*owner)) << name << " holds other than the earlier " << *owner;
  }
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
// without faults succeeds (when it has not already) and nothing is left
// over but what expect_settled allows.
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
    const std::map<std::string, std::string> before = tree_contents(f.root());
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
    expect_settled(f.root(), f.settled_names(), before);
  }
}

// What someone who can write in a save's folder may leave at one of its
// temporary names.
enum class Plant { Fifo, Directory, Symlink };

inline std::string plant_name(Plant p) {
  static constexpr const char* kNames[] = {"a FIFO", "a folder", "a link"};
  return kNames[static_cast<int>(p)];
}

// A save's temporary name (relative to the fixture's root) and what is
// planted there in turn.
struct PlantedName {
  std::string name;
  std::vector<Plant> plants = {Plant::Fifo, Plant::Directory, Plant::Symlink};
};

// For each name and each plant, in a fresh Fixture (see above): the change
// returns in time, either saved or, having failed, leaving everything as
// before; a link's target is never written; once the plant is gone the
// change succeeds (when it has not already) and only the settled files are
// left.
template <class Fixture>
void expect_plants_never_block(const std::vector<PlantedName>& names) {
  for (const PlantedName& planted : names) {
    for (Plant plant : planted.plants) {
      SCOPED_TRACE(plant_name(plant) + " at " + planted.name);
      TempDir elsewhere;
      const std::filesystem::path target = elsewhere / "target";
      write_file(target, "keep");
      Fixture f;
      const std::filesystem::path at = f.root() / planted.name;
      switch (plant) {
        case Plant::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
        case Plant::Directory: std::filesystem::create_directory(at); break;
        case Plant::Symlink: std::filesystem::create_symlink(target, at); break;
      }
      const std::optional<bool> done = finishes_in_time([&] { return f.change(); }, at);
      ASSERT_TRUE(done.has_value()) << "the change blocked";
      EXPECT_EQ(read_file(target), "keep");
      if (!*done) {
        f.expect_before();
        std::filesystem::remove(at);
        ASSERT_TRUE(f.change()) << "the change fails again once the plant is gone";
      }
      f.expect_after();
      EXPECT_EQ(tree_names(f.root()), f.settled_names());
    }
  }
}

}  // namespace keldra::test
