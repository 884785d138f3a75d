#include "vault/sync_merge.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace keldra {
namespace {

bool same_fields(const CustomField& a, const CustomField& b) {
  return a.label == b.label && a.value == b.value && a.secret == b.secret;
}

// Field-wise equality; the JSON text is a one-to-one image of the fields, so
// this answers "equal entry_json" without writing anything.
bool same_entry(const Entry& a, const Entry& b) {
  return a.id == b.id && a.name == b.name && a.username == b.username && a.password == b.password &&
         a.url == b.url && a.note == b.note && a.group == b.group && a.modified == b.modified &&
         a.favorite == b.favorite && a.kind == b.kind && a.password_modified == b.password_modified &&
         a.autofill == b.autofill && a.updated_at == b.updated_at && a.deleted == b.deleted &&
         std::ranges::equal(a.fields, b.fields, same_fields);
}

// Byte order with bytes as unsigned values; a proper prefix is smaller.
bool bytes_greater(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return c != 0 ? c > 0 : a.size() > b.size();
}

// The working set of one merge: entries in the order their ids were first
// met, and where each id sits. The index holds views of the slots' ids, so
// the slots are reserved up front and never reallocate.
struct MergeSet {
  std::vector<Entry> slots;
  std::unordered_map<std::string_view, std::size_t> index;

  explicit MergeSet(std::size_t capacity) {
    slots.reserve(capacity);
    index.reserve(capacity);
  }

  void offer(Entry&& e) {
    if (auto it = index.find(e.id); it != index.end()) {
      const std::size_t slot = it->second;
      if (entry_supersedes(e, slots[slot])) {
        // The key views the id being replaced: drop it first, then point a
        // new one at the incoming id.
        index.erase(it);
        slots[slot] = std::move(e);
        index.emplace(slots[slot].id, slot);
      }
      return;
    }
    slots.push_back(std::move(e));
    index.emplace(slots.back().id, slots.size() - 1);
  }
};

std::vector<Entry> collect_merged_entries(MergeSet& set) {
  set.index.clear();
  return std::move(set.slots);
}

// `into`, then each name of `from` that it does not yet hold.
void unite_names(std::vector<std::string>& into, std::vector<std::string>& from) {
  std::unordered_set<std::string> seen(into.begin(), into.end());
  for (std::string& name : from) {
    if (seen.insert(name).second) into.push_back(std::move(name));
  }
}

}  // namespace

bool entry_supersedes(const Entry& incoming, const Entry& stored) {
  if (incoming.updated_at != stored.updated_at) return incoming.updated_at > stored.updated_at;
  if (incoming.deleted != stored.deleted) return incoming.deleted;
  if (same_entry(incoming, stored)) return false;
  const SecretString a = entry_json(incoming);
  const SecretString b = entry_json(stored);
  return bytes_greater(a.view(), b.view());
}

VaultData merge_vault_data(VaultData local, VaultData peer) {
  MergeSet set(local.entries.size() + peer.entries.size());
  for (Entry& e : local.entries) set.offer(std::move(e));
  for (Entry& e : peer.entries) set.offer(std::move(e));
  local.entries = collect_merged_entries(set);
  unite_names(local.groups, peer.groups);
  unite_names(local.fav_groups, peer.fav_groups);
  return local;
}

void purge_tombstones(std::vector<Entry>& entries, std::int64_t now) {
  std::erase_if(entries, [now](const Entry& e) {
    if (!e.deleted) return false;
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now, e.updated_at, &age)) {
      age = e.updated_at < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return age > kTombstoneMaxAge;
  });
}

}  // namespace keldra
