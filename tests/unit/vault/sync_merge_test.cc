/*
 * Tests for merging two devices' vault content. entry_supersedes picks between two copies of one
 * id. The later signed stamp wins; on a tie a tombstone beats a live copy; failing that the
 * greater JSON text wins, bytes compared unsigned. merge_vault_data applies this to each id,
 * keeping local order, appending new peer ids in peer order and collapsing duplicates to the
 * winner at the first place. Group lists are united and only local browser links are kept, while
 * purge_tombstones separately drops tombstones more than ninety days old.
 */
#include "vault/sync_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace keldra {
namespace {

SecretString secret(std::string_view text) { return SecretString(text); }

// Builds a login entry with just an id, a name, a stamp and a deleted flag, so cases differ only
// where they mean to.
Entry entry(std::string id, std::string_view name, std::int64_t updated_at, bool deleted = false) {
  Entry e;
  e.id = std::move(id);
  e.name = secret(name);
  e.kind = "login";
  e.updated_at = updated_at;
  e.deleted = deleted;
  return e;
}

std::vector<std::string> ids(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.id);
  return out;
}

// The entry's JSON form, used both to compare winners and as the last tie-breaker itself.
std::string text(const Entry& e) { return std::string(entry_json(e).view()); }

VaultData with_entries(std::vector<Entry> entries) {
  VaultData d;
  d.entries = std::move(entries);
  return d;
}

// Two copies of one id, one on this device and one from a peer: which is
// kept, whichever side it came from.
TEST(SyncMerge, OneIdTwoCopies) {
  // Copies the entry and applies one edit, so two cases built from `base` differ in a single
  // field.
  auto changed = [](Entry e, auto&& edit) {
    edit(e);
    return e;
  };
  // Stamp 100 in both copies forces a tie, leaving the JSON text to decide.
  const Entry base = entry("id1", "base", 100);
  const struct {
    const char* what;
    Entry local;
    Entry peer;
    bool peer_wins;
  } cases[] = {
      {"later stamp wins", entry("id1", "a", 100), entry("id1", "a", 101), true},
      {"earlier stamp loses", entry("id1", "z", 100), entry("id1", "a", 99), false},
      {"stamps compare signed", entry("id1", "z", 0), entry("id1", "a", -5), false},
      {"tie: a tombstone beats a live copy", entry("id1", "zzz", 100), entry("id1", "", 100, true), true},
      {"tie: a live copy loses to a local tombstone", entry("id1", "", 100, true), entry("id1", "zzz", 100), false},
      {"full tie: greater JSON wins", entry("id1", "a", 100), entry("id1", "b", 100), true},
      {"full tie: smaller JSON loses", entry("id1", "b", 100), entry("id1", "a", 100), false},
      // 0xC3 > 'z' only as an unsigned byte.
      {"bytes compare unsigned", entry("id1", "z", 100), entry("id1", "\xc3\xa9", 100), true},
      // Raw 0x1F < ' ', but its JSON form "\u001f" starts with '\' > ' '.
      {"the JSON text is compared, not the raw field", entry("id1", " ", 100), entry("id1", "\x1f", 100), true},
      {"a later field decides",
       changed(base, [](Entry& e) { e.favorite = false; }),
       changed(base, [](Entry& e) { e.favorite = true; }), true},
      {"a custom field decides",
       changed(base, [](Entry& e) { e.fields.push_back({secret("l"), secret("v2"), false}); }),
       changed(base, [](Entry& e) { e.fields.push_back({secret("l"), secret("v1"), false}); }), false},
      {"a group alone decides", changed(base, [](Entry& e) { e.group = secret("Work"); }),
       changed(base, [](Entry& e) { e.group = secret("Home"); }), false},
  };
  // Each case is checked four ways: supersedes in both directions, and merge with the copies on
  // either side.
  for (const auto& c : cases) {
    const std::string want = text(c.peer_wins ? c.peer : c.local);
    EXPECT_EQ(entry_supersedes(c.peer, c.local), c.peer_wins) << c.what;
    // The rule is symmetric: the same copy wins when the sides swap.
    EXPECT_EQ(entry_supersedes(c.local, c.peer), !c.peer_wins) << c.what;

    VaultData merged = merge_vault_data(with_entries({c.local}), with_entries({c.peer}));
    ASSERT_EQ(merged.entries.size(), 1u) << c.what;
    EXPECT_EQ(text(merged.entries[0]), want) << c.what;
    VaultData swapped = merge_vault_data(with_entries({c.peer}), with_entries({c.local}));
    ASSERT_EQ(swapped.entries.size(), 1u) << c.what;
    EXPECT_EQ(text(swapped.entries[0]), want) << c.what;
  }
}

// Neither copy is strictly greater, so supersedes is false and the copy already held is kept.
TEST(SyncMerge, IdenticalCopiesKeepTheStoredOne) {
  const Entry a = entry("id1", "same", 100);
  EXPECT_FALSE(entry_supersedes(a, a));
  VaultData merged = merge_vault_data(with_entries({a}), with_entries({a}));
  ASSERT_EQ(merged.entries.size(), 1u);
  EXPECT_EQ(text(merged.entries[0]), text(a));
}

// However the copies of one id reach a device, the same one is kept.
TEST(SyncMerge, WinnerDoesNotDependOnOrder) {
  const struct {
    std::vector<Entry> copies;
    Entry winner;
  } sets[] = {
      {{entry("id1", "b", 100), entry("id1", "a", 100), entry("id1", "", 100, true), entry("id1", "z", 99),
        entry("id1", "b", 100), entry("id1", "\x1f", 100), entry("id1", "", 99, true)},
       entry("id1", "", 100, true)},
      {{entry("id1", "b", 100), entry("id1", "a", 100), entry("id1", "z", 99), entry("id1", "b", 100),
        entry("id1", "\x1f", 100), entry("id1", "\xc3\xa9", 100), entry("id1", "", 99, true)},
       entry("id1", "\xc3\xa9", 100)},
  };
  for (const auto& set : sets) {
    // Starting from sorted indices, next_permutation visits every order, 7! = 5040 per set.
    std::vector<std::size_t> order(set.copies.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    do {
      VaultData acc;
      // Folding one copy at a time makes each order a different chain of pairwise merges, all of
      // which must end at the same winner.
      for (std::size_t i : order) acc = merge_vault_data(std::move(acc), with_entries({set.copies[i]}));
      ASSERT_EQ(acc.entries.size(), 1u);
      ASSERT_EQ(text(acc.entries[0]), text(set.winner));
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// A and C are unchanged and B is replaced in place by the peer's copy, stamp 5 over 1; E and D are
// new and keep the peer's order.
TEST(SyncMerge, LocalOrderKeptNewIdsAppendedInPeerOrder) {
  VaultData local = with_entries({entry("A", "a", 1), entry("B", "b", 1), entry("C", "c", 1)});
  // The peer holds another order and a newer B; its new ids are D then E.
  VaultData peer = with_entries({entry("E", "e", 1), entry("B", "b2", 5), entry("D", "d", 1), entry("A", "a", 1)});
  VaultData merged = merge_vault_data(std::move(local), std::move(peer));
  EXPECT_EQ(ids(merged.entries), (std::vector<std::string>{"A", "B", "C", "E", "D"}));
  EXPECT_EQ(merged.entries[1].name, std::string_view("b2"));
}

// Local A appears twice, and the "new" copy, stamp 9, takes A's first slot; the peer's two C
// copies collapse to "c2", stamp 2.
TEST(SyncMerge, DuplicateIdsShrinkToTheWinnerAtTheFirstPlace) {
  VaultData local = with_entries({entry("A", "old", 1), entry("B", "b", 1), entry("A", "new", 9)});
  VaultData peer = with_entries({entry("C", "c", 1), entry("C", "c2", 2)});
  VaultData merged = merge_vault_data(std::move(local), std::move(peer));
  EXPECT_EQ(ids(merged.entries), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(merged.entries[0].name, std::string_view("new"));
  EXPECT_EQ(merged.entries[2].name, std::string_view("c2"));
}

// Ids shorter than the small-string buffer and many of them, so the working
// set must cope with ids whose bytes live inside the entry.
TEST(SyncMerge, ManyShortIds) {
  VaultData local;
  VaultData peer;
  for (int i = 0; i < 300; ++i) {
    local.entries.push_back(entry(std::to_string(i), "l", 1));
    // The peer copy of id k sits at loop index 299 - k: id 0 has index 299, which is odd, so stamp
    // 0 and the local copy wins, while id 1 has index 298, stamp 2, and the peer wins.
    peer.entries.push_back(entry(std::to_string(299 - i), "p", i % 2 == 0 ? 2 : 0));
    peer.entries.push_back(entry("n" + std::to_string(i), "p", 1));
  }
  VaultData merged = merge_vault_data(std::move(local), std::move(peer));
  // 300 shared ids plus 300 new "n" ids.
  ASSERT_EQ(merged.entries.size(), 600u);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(merged.entries[i].id, std::to_string(i));
    // Peer copy of id i came at position 299 - i, with stamp 2 when that is even.
    EXPECT_EQ(merged.entries[i].name, std::string_view((299 - i) % 2 == 0 ? "p" : "l")) << i;
    EXPECT_EQ(merged.entries[300 + i].id, "n" + std::to_string(i));
  }
}

// The local list is kept as it stands, duplicate "Home" included, and peer names are appended only
// when not yet present, compared case by case, so "home" joins but "Work" and the second "Bank" do
// not. Browser links from the peer are dropped.
TEST(SyncMerge, GroupListsUnitedLinksStayLocal) {
  VaultData local;
  local.groups = {"Work", "Home", "Home"};
  local.fav_groups = {"Home"};
  local.browsers.push_back({"L1", secret("secret"), "Chrome", 7});
  VaultData peer;
  peer.groups = {"home", "Bank", "Work", "Bank", "Travel"};
  peer.fav_groups = {"Bank", "Home"};
  peer.browsers.push_back({"P1", secret("other"), "Edge", 8});
  VaultData merged = merge_vault_data(std::move(local), std::move(peer));
  EXPECT_EQ(merged.groups, (std::vector<std::string>{"Work", "Home", "Home", "home", "Bank", "Travel"}));
  EXPECT_EQ(merged.fav_groups, (std::vector<std::string>{"Home", "Bank"}));
  ASSERT_EQ(merged.browsers.size(), 1u);
  EXPECT_EQ(merged.browsers[0].id, "L1");
  EXPECT_EQ(merged.browsers[0].secret, std::string_view("secret"));
}

// 7'776'000 seconds is 90 days; a tombstone goes only when now minus its stamp is strictly
// greater.
TEST(SyncMerge, PurgeTombstonesOlderThanNinetyDays) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t now = 1'700'000'000;
  std::vector<Entry> entries = {
      entry("exact", "", now - 7'776'000, true),      // aged exactly 90 days: stays
      entry("older", "", now - 7'776'001, true),      // purged
      entry("live-old", "x", now - 99'000'000),       // live entries never go
      entry("future", "", now + 1'000'000, true),     // stamped ahead: stays
      entry("ancient", "", kMin, true),               // the age saturates: purged
      entry("recent", "", now - 10, true),            // stays
      entry("far-future", "", kMax, true),            // negative age: stays
  };
  purge_tombstones(entries, now);
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"exact", "live-old", "future", "recent", "far-future"}));

  // A clock stuck at 0 still purges tombstones from far before 1970.
  std::vector<Entry> early = {entry("a", "", -7'776'001, true), entry("b", "", -7'776'000, true)};
  purge_tombstones(early, 0);
  EXPECT_EQ(ids(early), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace keldra
