// Adding imported rows to the open vault: appended in order with fresh ids,
// new groups after the existing ones, one save, all or nothing.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "unit/vault/state_support.h"

namespace keldra {
namespace {

using test::FaultyFileOps;
using test::read_back;
using test::read_file;

class ImportEntries : public test::OpenVault {
 protected:
  void SetUp() override {
    OpenVault::SetUp();
    for (auto g : {"Work", "Home"}) ASSERT_TRUE(state.insert_group(path, g).has_value());
    first_ = add("first", "p0", "Home");
    clock.now += 500;
  }

  static std::vector<EntryInput> rows() {
    std::vector<EntryInput> in;
    in.push_back(test::entry_input("r1", "p1", "Travel"));
    in.push_back(test::entry_input("r2", "p2", "Work"));    // exists already
    in.push_back(test::entry_input("r3", "p3", "work"));    // differs in case: a group of its own
    in.push_back(test::entry_input("r4", "p4", "Travel"));  // named twice, added once
    in.push_back(test::entry_input("r5", "p5", ""));
    in.back().kind = "note";
    return in;
  }

  std::string first_;
};

TEST_F(ImportEntries, AppendsEntriesAndGroupsWithOneSave) {
  FaultyFileOps counting;  // fails nothing, counts the renames of saves
  {
    ScopedFileOps scope(counting);
    auto added = state.import_entries(path, rows());
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(*added, 5u);
  }
  EXPECT_EQ(counting.calls(FaultyFileOps::Op::Rename), 1);

  const VaultData data = read_back(path);
  EXPECT_EQ(data.groups, (std::vector<std::string>{"Work", "Home", "Travel", "work"}));
  ASSERT_EQ(data.entries.size(), 6u);
  EXPECT_EQ(data.entries[0].id, first_);
  std::set<std::string> ids{first_};
  const char* names[] = {"r1", "r2", "r3", "r4", "r5"};
  const char* groups[] = {"Travel", "Work", "work", "Travel", ""};
  for (std::size_t i = 1; i < 6; ++i) {
    const Entry& e = data.entries[i];
    EXPECT_EQ(e.name, std::string_view(names[i - 1]));
    EXPECT_EQ(e.group, std::string_view(groups[i - 1]));
    EXPECT_EQ(e.password, std::string_view("p" + std::to_string(i)));
    EXPECT_EQ(e.id.size(), 16u);
    EXPECT_TRUE(ids.insert(e.id).second) << "ids are fresh";
    EXPECT_EQ(e.modified, clock.now);
    EXPECT_EQ(e.password_modified, clock.now);
    EXPECT_EQ(e.updated_at, clock.now);
    EXPECT_FALSE(e.favorite);
    EXPECT_FALSE(e.deleted);
  }
  EXPECT_EQ(data.entries[5].kind, "note");
  EXPECT_EQ(test::content_json(data), memory_json());

  // The same rows again are new entries again; the groups stay as they are.
  ASSERT_EQ(state.import_entries(path, rows()), 5u);
  const VaultData twice = read_back(path);
  EXPECT_EQ(twice.entries.size(), 11u);
  EXPECT_EQ(twice.groups, data.groups);
}

TEST_F(ImportEntries, RandomFailureChangesNothing) {
  const std::string before = memory_json();
  const std::string file = read_file(path);
  {
    test::ScriptedRandom random;
    random.push(std::vector<std::uint8_t>(12 * 3, 7));  // ids for three rows of five
    ScopedRandomSource scope(random);
    EXPECT_EQ(state.import_entries(path, rows()), std::unexpected(VaultError::Crypto));
  }
  EXPECT_EQ(read_file(path), file);
  EXPECT_EQ(memory_json(), before);
}

}  // namespace
}  // namespace keldra
