// The health checks' view of the open vault.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/vault/state_support.h"

namespace keldra {
namespace {

// Thirty days of 86,400 seconds.
constexpr std::int64_t kMonth = 2'592'000;

// Collects the id of each item, whatever its type.
template <class T>
std::vector<std::string> ids(const std::vector<T>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

using HealthState = test::OpenVault;

// The snapshot holds only untombstoned entries, notes included, with their passwords. old is one
// month and one second old, so find_old(1) returns it and find_old(2) does not, while find_old(0)
// returns nothing.
TEST_F(HealthState, ChecksSeeLiveEntriesOfTheOpenVault) {
  const std::string old = add("old", "same");
  clock.now += kMonth;
  const std::string gone = add("gone", "same");
  ASSERT_TRUE(state.tombstone_entry(path, gone).has_value());
  EntryInput note = test::entry_input("note", "same");
  note.kind = "note";
  const std::string noted = state.insert_entry(path, std::move(note)).value();
  clock.now += 1;

  auto snapshot = state.snapshot_for_checks();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(ids(*snapshot), (std::vector<std::string>{old, noted}));
  EXPECT_EQ((*snapshot)[1].name, std::string_view("note"));
  EXPECT_EQ((*snapshot)[1].password, std::string_view("same"));

  EXPECT_EQ(ids(state.find_old(1).value()), std::vector<std::string>{old});
  EXPECT_TRUE(state.find_old(2).value().empty());
  EXPECT_TRUE(state.find_old(0).value().empty());
}

}  // namespace
}  // namespace keldra
