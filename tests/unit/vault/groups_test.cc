/*
 * Tests group handling on an open vault: creating with trimmed names, renaming that carries
 * entries and pins along, deleting, pinning and reordering. Each result is checked both through
 * the in-memory listings and through read_back of the saved file. renames_during counts the saves
 * made during a call by the renames they cause.
 */
#include "vault/groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/vault/state_support.h"

namespace keldra {
namespace {

using test::FaultyFileOps;
using test::read_back;
using Names = std::vector<std::string>;

class Groups : public test::OpenVault {
 protected:
  // value() throws if the call failed, so these helpers suit only an unlocked state.
  Names groups() { return state.list_groups().value(); }
  Names pinned() { return state.list_group_favorites().value(); }
  // Counts the saves a call makes.
  template <class Fn>
  int renames_during(Fn&& fn) {
    // With no failure set, FaultyFileOps only counts calls, so each save shows as one rename.
    FaultyFileOps counting;
    ScopedFileOps scope(counting);
    fn();
    return counting.calls(FaultyFileOps::Op::Rename);
  }
};

TEST_F(Groups, CreateTrimsUnicodeWhiteSpaceAndRefusesTakenNames) {
  ASSERT_TRUE(state.insert_group(path, "  Work  ").has_value());
  EXPECT_EQ(state.insert_group(path, "Work").error(), VaultError::GroupExists);
  // Trimming covers Unicode white space such as a no-break space. Comparison is case-sensitive, so
  // work becomes a separate group.
  EXPECT_EQ(state.insert_group(path, "\u00a0Work\t").error(), VaultError::GroupExists);
  ASSERT_TRUE(state.insert_group(path, "work").has_value());
  EXPECT_EQ(groups(), (Names{"Work", "work"}));
  EXPECT_EQ(read_back(path).groups, (Names{"Work", "work"}));

  for (std::string_view blank : {"", "   ", " \t\u00a0\u2003\n"}) {
    EXPECT_EQ(state.insert_group(path, blank).error(), VaultError::GroupNameEmpty);
  }
  // The empty test comes before the lock.
  state.lock_vault();
  // A blank name still gets GroupNameEmpty while locked, but a real name gets Locked.
  EXPECT_EQ(state.insert_group(path, " \u00a0").error(), VaultError::GroupNameEmpty);
  EXPECT_EQ(state.insert_group(path, "Home").error(), VaultError::Locked);
  EXPECT_EQ(state.list_groups().error(), VaultError::Locked);
  EXPECT_EQ(state.list_group_favorites().error(), VaultError::Locked);
}

TEST_F(Groups, RenameMovesEntriesAndPinButNoTimeStamp) {
  ASSERT_TRUE(state.insert_group(path, "Home").has_value());
  ASSERT_TRUE(state.insert_group(path, "Work").has_value());
  ASSERT_TRUE(state.insert_group(path, "Misc").has_value());
  ASSERT_TRUE(state.flip_group_favorite(path, "Work").has_value());
  add("mail", "p", "Work");
  add("old", "p", "Work");
  add("bank", "p", "Home");
  const VaultData before = read_back(path);
  clock.now += 100;

  // The new name is trimmed, takes Work's place in the list and keeps its pin. Entries keep
  // updated_at and modified even though the clock moved on 100 seconds.
  ASSERT_TRUE(state.rename_group_everywhere(path, "Work", " Job ").has_value());
  EXPECT_EQ(groups(), (Names{"Home", "Job", "Misc"}));
  EXPECT_EQ(pinned(), (Names{"Job"}));
  const VaultData after = read_back(path);
  ASSERT_EQ(after.entries.size(), before.entries.size());
  for (std::size_t i = 0; i < after.entries.size(); ++i) {
    EXPECT_EQ(after.entries[i].updated_at, before.entries[i].updated_at);
    EXPECT_EQ(after.entries[i].modified, before.entries[i].modified);
  }
  EXPECT_EQ(after.entries[0].group, std::string_view("Job"));
  EXPECT_EQ(after.entries[1].group, std::string_view("Job"));
  EXPECT_EQ(after.entries[2].group, std::string_view("Home"));

  // A taken name or a blank name is refused, but changing only the case of the group's own name is
  // allowed.
  EXPECT_EQ(state.rename_group_everywhere(path, "Job", "Home").error(), VaultError::GroupExists);
  EXPECT_EQ(state.rename_group_everywhere(path, "Job", "\t").error(), VaultError::GroupNameEmpty);
  ASSERT_TRUE(state.rename_group_everywhere(path, "Job", "job").has_value());
  EXPECT_EQ(groups(), (Names{"Home", "job", "Misc"}));
}

TEST_F(Groups, RenameThatChangesNothingWritesOnlyForAnExistingGroup) {
  ASSERT_TRUE(state.insert_group(path, "Work").has_value());
  ASSERT_TRUE(state.insert_group(path, "Home").has_value());
  // Renaming to the same trimmed name still saves once. An unknown old name succeeds with no save,
  // yet a taken new name is still refused.
  EXPECT_EQ(renames_during([&] { EXPECT_TRUE(state.rename_group_everywhere(path, "Work", " Work ").has_value()); }),
            1);
  EXPECT_EQ(renames_during([&] { EXPECT_TRUE(state.rename_group_everywhere(path, "Nope", "New").has_value()); }), 0);
  EXPECT_EQ(state.rename_group_everywhere(path, "Nope", "Home").error(), VaultError::GroupExists);
  EXPECT_EQ(groups(), (Names{"Work", "Home"}));
}

TEST_F(Groups, DeleteUnpinsAndUngroupsButKeepsEntries) {
  ASSERT_TRUE(state.insert_group(path, "Work").has_value());
  ASSERT_TRUE(state.insert_group(path, "Home").has_value());
  ASSERT_TRUE(state.flip_group_favorite(path, "Work").has_value());
  const std::string id = add("mail", "p", "Work");
  const std::int64_t stamped = clock.now;
  clock.now += 5;

  // remove_group does not trim: " Work" matches nothing, so the call succeeds and saves nothing.
  EXPECT_EQ(renames_during([&] { EXPECT_TRUE(state.remove_group(path, " Work").has_value()); }), 0);
  ASSERT_TRUE(state.remove_group(path, "Work").has_value());
  EXPECT_EQ(groups(), (Names{"Home"}));
  EXPECT_TRUE(pinned().empty());
  const VaultData d = read_back(path);
  ASSERT_EQ(d.entries.size(), 1u);
  EXPECT_EQ(d.entries[0].group, std::string_view(""));
  // Losing its group does not restamp the entry, despite the 5-second clock move.
  EXPECT_EQ(d.entries[0].updated_at, stamped);
}

TEST_F(Groups, PinningAppendsAndUnpinningRemoves) {
  for (auto name : {"A", "B", "C"}) ASSERT_TRUE(state.insert_group(path, name).has_value());
  // The flip returns the new pinned state. Pinning appends, so C stays ahead of A; an unknown name
  // is reported as GroupNameEmpty.
  EXPECT_EQ(state.flip_group_favorite(path, "C").value(), true);
  EXPECT_EQ(state.flip_group_favorite(path, "A").value(), true);
  EXPECT_EQ(pinned(), (Names{"C", "A"}));
  EXPECT_EQ(state.flip_group_favorite(path, "C").value(), false);
  EXPECT_EQ(pinned(), (Names{"A"}));
  EXPECT_EQ(state.flip_group_favorite(path, "Z").error(), VaultError::GroupNameEmpty);
  EXPECT_EQ(read_back(path).fav_groups, (Names{"A"}));
}

// Named existing groups come first in the given order, unknown names are dropped and the rest keep
// their order. Each case builds on the last: A B C D becomes D B A C, an empty order keeps it, and
// C C A gives C A D B. Every call saves once.
TEST_F(Groups, ReorderPutsNamedGroupsFirst) {
  for (auto name : {"A", "B", "C", "D"}) ASSERT_TRUE(state.insert_group(path, name).has_value());
  const struct {
    Names order;
    Names result;
  } cases[] = {
      {{"D", "X", "B"}, {"D", "B", "A", "C"}},
      {{}, {"D", "B", "A", "C"}},
      {{"C", "C", "A"}, {"C", "A", "D", "B"}},  // a name given twice still makes one group
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renames_during([&] { EXPECT_TRUE(state.apply_group_order(path, c.order).has_value()); }), 1);
    EXPECT_EQ(groups(), c.result);
    EXPECT_EQ(read_back(path).groups, c.result);
  }
}

}  // namespace
}  // namespace keldra
