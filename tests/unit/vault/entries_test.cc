/*
 * Drives the entry commands of VaultState on an open vault whose clock the test sets. Each test
 * reads results two ways: list_entries shows what a caller sees, and read_back shows what was
 * written to the file. Each entry keeps three stamps. modified and password_modified track user
 * edits, while updated_at moves on every stored change. The reordering helper is also tested on
 * its own.
 */
#include "vault/entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/vault/state_support.h"

namespace keldra {
namespace {

using test::content_json;
using test::entry_input;
using test::read_back;

using Entries = test::OpenVault;

std::vector<std::string> names(const std::vector<EntrySummary>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.emplace_back(e.name.view());
  return out;
}

// value() throws if listing fails, so a failure shows up as an exception in the test.
std::vector<std::string> listed_names(VaultState& state) { return names(state.list_entries().value()); }

// The returned pointer points into d.entries. It stays valid only while d lives, which is why
// tests below keep the read-back data in a named variable.
const Entry* stored(const VaultData& d, std::string_view id) {
  for (const Entry& e : d.entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

TEST_F(Entries, AddAppendsWithFreshIdAndTimes) {
  add("first");
  clock.now = 1'700'000'500;
  // Neither an empty name nor a group that no entry list knows is refused. The group is stored as
  // given, yet list_groups stays empty.
  EntryInput odd = entry_input("", "pw", "No such group");
  odd.kind = "x";
  odd.autofill = true;
  odd.fields.push_back({SecretString(std::string_view("PIN")), SecretString(std::string_view("1234")), true});
  auto id = state.insert_entry(path, std::move(odd));
  ASSERT_TRUE(id.has_value());
  // A fresh id is 16 characters from the letters, digits, '-' and '_' set checked on the next
  // line.
  ASSERT_EQ(id->size(), 16u);
  EXPECT_EQ(id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  const auto list = state.list_entries().value();
  ASSERT_EQ(list.size(), 2u);
  const EntrySummary& s = list.back();
  EXPECT_EQ(s.id, *id);
  EXPECT_EQ(s.name, std::string_view(""));
  EXPECT_EQ(s.group, std::string_view("No such group"));
  EXPECT_EQ(s.kind, "x");
  EXPECT_FALSE(s.favorite);
  EXPECT_TRUE(s.autofill);
  EXPECT_EQ(s.modified, clock.now);
  EXPECT_EQ(s.password_modified, clock.now);
  ASSERT_EQ(s.fields.size(), 1u);
  EXPECT_EQ(s.fields[0].value, std::string_view("1234"));
  EXPECT_TRUE(state.list_groups()->empty());

  const VaultData d = read_back(path);
  const Entry* e = stored(d, *id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->updated_at, clock.now);
  EXPECT_EQ(e->password, std::string_view("pw"));
}

TEST_F(Entries, UpdateReplacesTextsAndKeepsPlaceAndPin) {
  const std::string a = add("a", "same");
  add("b");
  ASSERT_TRUE(state.flip_favorite(path, a).has_value());
  const std::int64_t created = clock.now;

  // The password stays "same", so password_modified keeps the creation time while modified moves
  // to the new clock.
  clock.now += 10;
  EntryInput same = entry_input("a2", "same");
  same.fields.push_back({SecretString(std::string_view("L")), SecretString(std::string_view("V")), false});
  ASSERT_TRUE(state.replace_entry(path, a, std::move(same)).has_value());
  auto list = state.list_entries().value();
  // The edited entry keeps its place ahead of b and keeps its pin.
  EXPECT_EQ(names(list), (std::vector<std::string>{"a2", "b"}));
  EXPECT_TRUE(list[0].favorite);
  EXPECT_EQ(list[0].modified, clock.now);
  EXPECT_EQ(list[0].password_modified, created);
  EXPECT_EQ(stored(read_back(path), a)->updated_at, clock.now);

  // Keys the page left out are emptied, not kept.
  clock.now += 10;
  EntryInput bare = entry_input("a3", "changed");
  bare.kind.clear();
  ASSERT_TRUE(state.replace_entry(path, a, std::move(bare)).has_value());
  list = state.list_entries().value();
  // A changed password moves password_modified too.
  EXPECT_EQ(list[0].password_modified, clock.now);
  EXPECT_EQ(list[0].kind, "");
  EXPECT_TRUE(list[0].fields.empty());
  EXPECT_EQ(state.password_of(a).value(), std::string_view("changed"));
}

TEST_F(Entries, DeleteLeavesAWipedTombstone) {
  EntryInput in = entry_input("gone", "pw", "G");
  in.autofill = true;
  in.fields.push_back({SecretString(std::string_view("L")), SecretString(std::string_view("V")), true});
  auto id = state.insert_entry(path, std::move(in)).value();
  ASSERT_TRUE(state.flip_favorite(path, id).has_value());
  const std::int64_t created = clock.now;
  clock.now += 100;
  // Deleting wipes every text, the custom fields and the pin. It keeps kind, autofill and both
  // edit stamps, and moves only updated_at to the new clock.
  ASSERT_TRUE(state.tombstone_entry(path, id).has_value());
  EXPECT_TRUE(state.list_entries()->empty());

  const VaultData d = read_back(path);
  const Entry* e = stored(d, id);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->deleted);
  EXPECT_FALSE(e->favorite);
  EXPECT_EQ(e->updated_at, clock.now);
  EXPECT_EQ(e->modified, created);
  EXPECT_EQ(e->password_modified, created);
  EXPECT_EQ(e->kind, "login");
  EXPECT_TRUE(e->autofill);
  for (const SecretString* t : {&e->name, &e->username, &e->password, &e->url, &e->note, &e->group}) {
    EXPECT_TRUE(t->empty());
  }
  EXPECT_TRUE(e->fields.empty());
}

TEST_F(Entries, UnknownAndDeletedIdsAreNotFound) {
  const std::string dead = add("dead");
  ASSERT_TRUE(state.tombstone_entry(path, dead).has_value());
  // A tombstone counts as missing for every command, exactly like an id that never existed.
  for (const std::string& id : {std::string("nope"), dead}) {
    EXPECT_EQ(state.replace_entry(path, id, entry_input("x")).error(), VaultError::EntryNotFound);
    EXPECT_EQ(state.tombstone_entry(path, id).error(), VaultError::EntryNotFound);
    EXPECT_EQ(state.flip_favorite(path, id).error(), VaultError::EntryNotFound);
    EXPECT_EQ(state.set_entry_password(path, id, SecretString(std::string_view("p"))).error(),
              VaultError::EntryNotFound);
    EXPECT_EQ(state.password_of(id).error(), VaultError::EntryNotFound);
  }
}

TEST_F(Entries, FavoriteFlipsAndStampsOnlyTheSyncClock) {
  const std::string id = add("a");
  const std::int64_t created = clock.now;
  clock.now += 5;
  // flip_favorite returns the new state: true after the first flip, false after the second.
  EXPECT_EQ(state.flip_favorite(path, id).value(), true);
  EXPECT_EQ(stored(read_back(path), id)->updated_at, clock.now);
  clock.now += 5;
  EXPECT_EQ(state.flip_favorite(path, id).value(), false);
  const VaultData d = read_back(path);
  const Entry* e = stored(d, id);
  EXPECT_EQ(e->updated_at, clock.now);
  EXPECT_EQ(e->modified, created);
}

TEST_F(Entries, NewPasswordStampsAllThreeTimes) {
  const std::string id = add("a", "old");
  clock.now += 7;
  // Setting the password alone moves modified, password_modified and updated_at to the same
  // instant.
  ASSERT_TRUE(state.set_entry_password(path, id, SecretString(std::string_view("new"))).has_value());
  const VaultData d = read_back(path);
  const Entry* e = stored(d, id);
  EXPECT_EQ(e->password, std::string_view("new"));
  EXPECT_EQ(e->modified, clock.now);
  EXPECT_EQ(e->password_modified, clock.now);
  EXPECT_EQ(e->updated_at, clock.now);
}

TEST_F(Entries, ReorderMovesNamedEntriesIntoTheirGroups) {
  const std::string a = add("A", "p", "GA");
  const std::string b = add("B", "p", "GB");
  add("C", "p", "GC");
  const std::string before = content_json(read_back(path));
  clock.now += 1000;

  auto order = [&](std::vector<std::pair<std::string, std::string>> items) {
    std::vector<EntryOrder> out;
    for (auto& [id, group] : items) out.push_back({id, SecretString(std::string_view(group))});
    return out;
  };
  // Plain, with an unknown id, and with B named twice (the first one counts).
  const std::vector<std::vector<EntryOrder>> orders = {
      order({{b, "G"}, {a, ""}}),
      order({{"unknown", "X"}, {b, "G"}, {a, ""}}),
      order({{b, "G"}, {a, ""}, {b, "Other"}}),
  };
  // Each order must give B then A then C. B takes group G and A takes the empty group. C is not
  // named, so it keeps GC. The unknown id is ignored, and the second mention of B changes nothing.
  for (const auto& o : orders) {
    ASSERT_TRUE(state.apply_entry_order(path, o).has_value());
    const auto list = state.list_entries().value();
    EXPECT_EQ(names(list), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(list[0].group, std::string_view("G"));
    EXPECT_EQ(list[1].group, std::string_view(""));
    EXPECT_EQ(list[2].group, std::string_view("GC"));
  }
  // No time stamp moved.
  const VaultData d = read_back(path);
  // All three were added at the same clock, so every entry still shows the time from before the
  // 1000-second step.
  for (const Entry& e : d.entries) {
    EXPECT_EQ(e.modified, clock.now - 1000);
    EXPECT_EQ(e.updated_at, clock.now - 1000);
  }
  // The file still changed: the new order and groups were written.
  EXPECT_NE(content_json(d), before);
}

// Entries an order leaves out keep their relative order behind the named
// ones, tombstones included, whatever the hash order of their ids.
TEST_F(Entries, ReorderKeepsUnnamedEntriesInTheirOrder) {
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(add("e" + std::to_string(i)));
  ASSERT_TRUE(state.tombstone_entry(path, ids[5]).has_value());
  std::vector<EntryOrder> order;
  order.push_back({ids[30], SecretString()});
  order.push_back({ids[2], SecretString()});
  ASSERT_TRUE(state.apply_entry_order(path, std::move(order)).has_value());

  std::vector<std::string> expected = {"e30", "e2"};
  for (int i = 0; i < 40; ++i) {
    if (i != 30 && i != 2 && i != 5) expected.push_back("e" + std::to_string(i));
  }
  // Named entries come first in the order given: e30, then e2. The rest follow in insertion order,
  // with the tombstoned e5 left out of the list.
  EXPECT_EQ(listed_names(state), expected);
  const VaultData d = read_back(path);
  EXPECT_EQ(d.entries.size(), 40u);
  // File order is e30, e2, e0, e1, e3, e4, e5, so the tombstone is at index 6.
  EXPECT_EQ(d.entries[6].id, ids[5]);  // the tombstone stays among the unnamed, in its turn
  EXPECT_TRUE(d.entries[6].deleted);

  // An empty order changes nothing but still writes the file.
  ASSERT_TRUE(state.apply_entry_order(path, {}).has_value());
  EXPECT_EQ(listed_names(state), expected);
}

TEST(ReorderEntryList, EntriesSharingAnIdAreTakenInTurn) {
  std::vector<Entry> entries(3);
  entries[0].id = "dup";
  entries[0].name = SecretString(std::string_view("first"));
  entries[1].id = "x";
  entries[1].name = SecretString(std::string_view("x"));
  entries[2].id = "dup";
  entries[2].name = SecretString(std::string_view("second"));
  std::vector<EntryOrder> order;
  order.push_back({"dup", SecretString(std::string_view("G1"))});
  order.push_back({"dup", SecretString(std::string_view("G2"))});
  // Repeated ids are matched in turn. The first "dup" in the order takes the first entry with that
  // id and group G1. The second takes the next one and group G2. Unnamed x comes last.
  const auto out = reorder_entry_list(std::move(entries), order);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].name, std::string_view("first"));
  EXPECT_EQ(out[0].group, std::string_view("G1"));
  EXPECT_EQ(out[1].name, std::string_view("second"));
  EXPECT_EQ(out[1].group, std::string_view("G2"));
  EXPECT_EQ(out[2].name, std::string_view("x"));
}

}  // namespace
}  // namespace keldra
