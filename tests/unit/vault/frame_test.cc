// The frame every operation on the open vault runs in: Locked while locked,
// Internal once poisoned, and a failed save leaves memory and file exactly
// as they were.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "unit/vault/state_support.h"

namespace keldra {
namespace {

using test::FaultyFileOps;
using test::read_file;

// One operation under test. Its name goes into failure messages, and run returns the call's
// VaultError, or nullopt on success.
struct Op {
  std::string name;
  std::function<std::optional<VaultError>()> run;  // the error, or nothing on success
};

// Collapses any std::expected result to its error alone, so calls with different value types fit
// the single function type of Op::run.
template <class T>
std::optional<VaultError> error_of(const std::expected<T, VaultError>& r) {
  return r ? std::nullopt : std::optional<VaultError>(r.error());
}

// SetUp gives every operation in changes() something real to act on: three groups with Work and
// then Home pinned, entry a in Work and favourited, entry b in Home, a tombstoned entry c, and a
// browser link.
class Frame : public test::OpenVault {
 protected:
  void SetUp() override {
    OpenVault::SetUp();
    for (auto g : {"Home", "Work", "Misc"}) ASSERT_TRUE(state.insert_group(path, g).has_value());
    ASSERT_TRUE(state.flip_group_favorite(path, "Work").has_value());
    ASSERT_TRUE(state.flip_group_favorite(path, "Home").has_value());
    a_ = add("a", "pa", "Work");
    b_ = add("b", "pb", "Home");
    ASSERT_TRUE(state.tombstone_entry(path, add("c", "pc")).has_value());
    ASSERT_TRUE(state.flip_favorite(path, a_).has_value());
    link_ = state.add_browser_link(path, "Chrome").value().id;
    // Moving the clock on after setup means a timestamp leaked by a failed operation would show in
    // memory_json or in the file.
    clock.now += 60;
  }

  // Every operation that changes the vault, each with a change it would make.
  // Rows naming an existing and a new group.
  static std::vector<EntryInput> imported() {
    // Work already exists and Imported does not, so a successful import would also create a group.
    std::vector<EntryInput> rows;
    rows.push_back(test::entry_input("i1", "p1", "Work"));
    rows.push_back(test::entry_input("i2", "p2", "Imported"));
    return rows;
  }

  // Each lambda reads the fixture's ids when it runs, so the list is only usable after SetUp has
  // filled a_, b_ and link_.
  std::vector<Op> changes() {
    // Builds the order list anew on every run instead of keeping one inside the lambda.
    auto order = [this] {
      std::vector<EntryOrder> o;
      o.push_back({b_, SecretString(std::string_view("Work"))});
      return o;
    };
    // unpin_group and pin_group make the same flip call. It acts on Work, which SetUp pinned, and
    // on Misc, which it did not, so both directions are covered.
    return {
        {"insert_entry", [=, this] { return error_of(state.insert_entry(path, test::entry_input("new"))); }},
        {"import_entries", [=, this] { return error_of(state.import_entries(path, imported())); }},
        {"replace_entry", [=, this] { return error_of(state.replace_entry(path, a_, test::entry_input("a2", "x"))); }},
        {"tombstone_entry", [=, this] { return error_of(state.tombstone_entry(path, a_)); }},
        {"flip_favorite", [=, this] { return error_of(state.flip_favorite(path, a_)); }},
        {"set_entry_password",
         [=, this] { return error_of(state.set_entry_password(path, a_, SecretString(std::string_view("n")))); }},
        {"apply_entry_order", [=, this] { return error_of(state.apply_entry_order(path, order())); }},
        {"insert_group", [=, this] { return error_of(state.insert_group(path, "New")); }},
        {"rename_group_everywhere", [=, this] { return error_of(state.rename_group_everywhere(path, "Work", "Job")); }},
        {"remove_group", [=, this] { return error_of(state.remove_group(path, "Work")); }},
        {"unpin_group", [=, this] { return error_of(state.flip_group_favorite(path, "Work")); }},
        {"pin_group", [=, this] { return error_of(state.flip_group_favorite(path, "Misc")); }},
        {"apply_group_order", [=, this] { return error_of(state.apply_group_order(path, {"Misc", "Home"})); }},
        {"add_browser_link", [=, this] { return error_of(state.add_browser_link(path, "Edge")); }},
        {"revoke_browser_link", [=, this] { return error_of(state.revoke_browser_link(path, link_)); }},
    };
  }

  // These calls only change nothing. The tests check only the Locked and Internal errors, so the
  // arguments need only be well formed.
  std::vector<Op> reads() {
    return {
        {"list_entries", [this] { return error_of(state.list_entries()); }},
        {"snapshot_for_checks", [this] { return error_of(state.snapshot_for_checks()); }},
        {"find_old", [this] { return error_of(state.find_old(0)); }},
        {"password_of", [this] { return error_of(state.password_of(a_)); }},
        {"list_groups", [this] { return error_of(state.list_groups()); }},
        {"list_group_favorites", [this] { return error_of(state.list_group_favorites()); }},
        {"verify_browser_link", [this] { return error_of(state.verify_browser_link(link_, "s")); }},
        {"entries_for_origin", [this] { return error_of(state.entries_for_origin("https://shop.example")); }},
        {"bridge_list", [this] { return error_of(state.bridge_list()); }},
    };
  }

  std::string a_, b_, link_;
};

// before is taken once because a failed save must leave memory unchanged, so it stays the expected
// value for every operation. The file is re-read on each pass.
TEST_F(Frame, FailedSaveLeavesMemoryAndFileAsTheyWere) {
  const std::string before = memory_json();
  for (const Op& op : changes()) {
    const std::string file = read_file(path);
    {
      FaultyFileOps faulty;
      // Makes a rename fail while the scope is active, and every change must then come back as
      // Internal.
      faulty.fail(FaultyFileOps::Op::Rename, 0);
      ScopedFileOps scope(faulty);
      EXPECT_EQ(op.run(), VaultError::Internal) << op.name;
    }
    // This is checked after the inner block has closed, so the scoped file operations no longer
    // apply to the read.
    EXPECT_EQ(read_file(path), file) << op.name;
    EXPECT_EQ(memory_json(), before) << op.name;
  }
}

// Locking refuses reads as well as changes, each with Locked.
TEST_F(Frame, LockedVaultRefusesEveryOperation) {
  state.lock_vault();
  for (const Op& op : changes()) EXPECT_EQ(op.run(), VaultError::Locked) << op.name;
  for (const Op& op : reads()) EXPECT_EQ(op.run(), VaultError::Locked) << op.name;
}

TEST_F(Frame, PoisonedVaultRefusesEveryOperation) {
  const std::string file = read_file(path);
  // Once poisoned, no call may touch the file; it must stay byte for byte as read before.
  state.poison_for_test();
  for (const Op& op : changes()) EXPECT_EQ(op.run(), VaultError::Internal) << op.name;
  for (const Op& op : reads()) EXPECT_EQ(op.run(), VaultError::Internal) << op.name;
  EXPECT_EQ(read_file(path), file);
}

}  // namespace
}  // namespace keldra
