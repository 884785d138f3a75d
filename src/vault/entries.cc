/*
 * Changes to the entries of the open vault, each run through with_open on the unlocked data: a
 * method edits the list in memory, then calls save_or_undo with a closure that puts back exactly
 * what it changed, so a failed save leaves memory as it was. Lookups go through find_live, so
 * deleted entries are never edited or read again. Deleting keeps the entry in place as a wiped
 * tombstone. Every change to an existing entry raises its updated_at through change_stamp, so the
 * next merge prefers it.
 */
#include "vault/entries.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/codec.h"
#include "base/env.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

using std::unexpected;

// The first live entry with exactly this id; tombstones are never found.
Entry* find_live(VaultData& data, std::string_view id) noexcept {
  for (Entry& e : data.entries) {
    if (!e.deleted && e.id == id) return &e;
  }
  return nullptr;
}

// The merge stamp of a change to an entry: strictly newer than the version
// it replaces, so that the change wins the next merge even against a peer
// that changed the entry in this very second or whose clock runs ahead.
std::int64_t change_stamp(std::int64_t previous) noexcept {
  // Saturates at the largest value so the +1 cannot overflow. Example: previous 100 gives 101 when
  // the clock reads 90, and 200 when it reads 200.
  const std::int64_t next = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
  return std::max(now_unix(), next);
}

// Empties a text, overwriting its whole buffer first.
void wipe_text(SecretString& s) noexcept { drop_secret_string(s); }

}  // namespace

EntrySummary entry_summary(const Entry& entry) {
  return EntrySummary{
      .id = entry.id,
      .name = entry.name,
      .username = entry.username,
      .url = entry.url,
      .note = entry.note,
      .group = entry.group,
      .modified = entry.modified,
      .favorite = entry.favorite,
      .kind = entry.kind,
      .fields = entry.fields,
      .password_modified = entry.password_modified,
      .autofill = entry.autofill,
  };
}

std::vector<Entry> reorder_entry_list(std::vector<Entry> entries, std::span<const EntryOrder> order) {
  // Marks the end of an id's chain in `next`.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::size_t n = entries.size();
  // For each id, its entries not yet taken, as a chain of indices in list
  // order. The keys point into `entries`, so nothing moves before the end.
  std::unordered_map<std::string_view, std::size_t> head;
  head.reserve(n);
  std::vector<std::size_t> next(n, kNone);
  // Walking backwards leaves each id's head at its earliest index. Example: id "a" at 0 and 2: i=2
  // inserts head 2, then i=0 sets next[0]=2 and head 0, so "a" is taken as 0, then 2.
  for (std::size_t i = n; i-- > 0;) {
    auto [it, inserted] = head.try_emplace(entries[i].id, i);
    if (!inserted) {
      next[i] = it->second;
      it->second = i;
    }
  }

  std::vector<std::size_t> sequence;
  sequence.reserve(n);
  std::vector<bool> taken(n, false);
  for (const EntryOrder& item : order) {
    auto it = head.find(item.id);
    // An id the list lacks, or named more often than the list holds it, is skipped. Duplicate ids
    // in the list are matched one by one in list order.
    if (it == head.end() || it->second == kNone) continue;
    const std::size_t i = it->second;
    it->second = next[i];
    taken[i] = true;
    // The order also carries each named entry's group, which replaces the stored one.
    entries[i].group = item.group;
    sequence.push_back(i);
  }
  // Entries the order leaves out keep their relative order, so a short or
  // stale order never shuffles the user's list.
  for (std::size_t i = 0; i < n; ++i) {
    if (!taken[i]) sequence.push_back(i);
  }

  std::vector<Entry> out;
  out.reserve(n);
  // Entries are moved only here, because the keys of `head` are views of their ids.
  for (std::size_t i : sequence) out.push_back(std::move(entries[i]));
  return out;
}

std::expected<std::vector<EntrySummary>, VaultError> VaultState::list_entries() {
  return with_open([](Unlocked& u) -> std::expected<std::vector<EntrySummary>, VaultError> {
    std::vector<EntrySummary> out;
    out.reserve(u.data.entries.size());
    for (const Entry& e : u.data.entries) {
      if (!e.deleted) out.push_back(entry_summary(e));
    }
    return out;
  });
}

std::expected<std::string, VaultError> VaultState::insert_entry(const std::filesystem::path& path, EntryInput input) {
  // The id is drawn before the vault is touched, so a failure to make one changes nothing.
  std::optional<std::string> id = random_id();
  if (!id) return unexpected(VaultError::Crypto);
  return with_open([&](Unlocked& u) -> std::expected<std::string, VaultError> {
    Entry e;
    e.id = *id;
    e.name = std::move(input.name);
    e.username = std::move(input.username);
    e.password = std::move(input.password);
    e.url = std::move(input.url);
    e.note = std::move(input.note);
    e.group = std::move(input.group);
    // New entries get no change_stamp, since there is no earlier version to beat.
    e.modified = now_unix();
    e.kind = std::move(input.kind);
    e.fields = std::move(input.fields);
    e.password_modified = now_unix();
    e.autofill = input.autofill;
    e.updated_at = now_unix();
    u.data.entries.push_back(std::move(e));
    // The new entry is the last one, so popping it is the whole undo.
    auto saved = save_or_undo(path, u, [&] { u.data.entries.pop_back(); });
    if (!saved) return unexpected(saved.error());
    return std::move(*id);
  });
}

std::expected<void, VaultError> VaultState::replace_entry(const std::filesystem::path& path, std::string_view id,
                                                          EntryInput input) {
  return with_open([&](Unlocked& u) -> std::expected<void, VaultError> {
    Entry* e = find_live(u.data, id);
    if (e == nullptr) return unexpected(VaultError::EntryNotFound);
    // A full copy taken before any field changes; the undo moves it back.
    Entry kept = *e;
    // password_modified moves only when the password text differs, so saving other edits keeps the
    // password's age.
    const bool new_password = input.password.view() != e->password.view();
    Entry fresh;
    fresh.id = e->id;
    fresh.name = std::move(input.name);
    fresh.username = std::move(input.username);
    fresh.password = std::move(input.password);
    fresh.url = std::move(input.url);
    fresh.note = std::move(input.note);
    fresh.group = std::move(input.group);
    fresh.modified = now_unix();
    // The favorite flag comes from the stored entry, not from the input.
    fresh.favorite = e->favorite;
    fresh.kind = std::move(input.kind);
    fresh.fields = std::move(input.fields);
    fresh.password_modified = new_password ? now_unix() : e->password_modified;
    fresh.autofill = input.autofill;
    fresh.updated_at = change_stamp(e->updated_at);
    *e = std::move(fresh);
    return save_or_undo(path, u, [&] { *e = std::move(kept); });
  });
}

std::expected<void, VaultError> VaultState::tombstone_entry(const std::filesystem::path& path, std::string_view id) {
  return with_open([&](Unlocked& u) -> std::expected<void, VaultError> {
    Entry* e = find_live(u.data, id);
    if (e == nullptr) return unexpected(VaultError::EntryNotFound);
    Entry kept = *e;
    // The tombstone keeps its id and place but loses every text, its host match and its fields.
    // Its newer stamp lets the deletion win the next merge against an older edit elsewhere.
    wipe_text(e->name);
    wipe_text(e->username);
    wipe_text(e->password);
    wipe_text(e->url);
    e->match_host = MatchHost{};
    wipe_text(e->note);
    wipe_text(e->group);
    drop_custom_field_slice(e->fields);
    e->fields.clear();
    e->fields.shrink_to_fit();
    e->favorite = false;
    e->deleted = true;
    e->updated_at = change_stamp(e->updated_at);
    return save_or_undo(path, u, [&] { *e = std::move(kept); });
  });
}

std::expected<bool, VaultError> VaultState::flip_favorite(const std::filesystem::path& path, std::string_view id) {
  return with_open([&](Unlocked& u) -> std::expected<bool, VaultError> {
    Entry* e = find_live(u.data, id);
    if (e == nullptr) return unexpected(VaultError::EntryNotFound);
    const std::int64_t kept_updated_at = e->updated_at;
    e->favorite = !e->favorite;
    e->updated_at = change_stamp(kept_updated_at);
    // Only two fields change, so the undo flips the flag back and restores the old stamp instead
    // of copying the entry.
    auto saved = save_or_undo(path, u, [&] {
      e->favorite = !e->favorite;
      e->updated_at = kept_updated_at;
    });
    if (!saved) return unexpected(saved.error());
    // The flag as it now stands, after a successful save.
    return e->favorite;
  });
}

std::expected<void, VaultError> VaultState::set_entry_password(const std::filesystem::path& path, std::string_view id,
                                                               SecretString password) {
  return with_open([&](Unlocked& u) -> std::expected<void, VaultError> {
    Entry* e = find_live(u.data, id);
    if (e == nullptr) return unexpected(VaultError::EntryNotFound);
    Entry kept = *e;
    e->password = std::move(password);
    e->modified = now_unix();
    e->password_modified = now_unix();
    e->updated_at = change_stamp(e->updated_at);
    return save_or_undo(path, u, [&] { *e = std::move(kept); });
  });
}

std::expected<void, VaultError> VaultState::apply_entry_order(const std::filesystem::path& path,
                                                              std::vector<EntryOrder> order) {
  return with_open([&](Unlocked& u) -> std::expected<void, VaultError> {
    // The reorder consumes the list, so the undo needs this whole copy.
    std::vector<Entry> kept = u.data.entries;
    // Entries the order leaves out keep their relative order after the named ones, tombstones
    // included.
    u.data.entries = reorder_entry_list(std::move(u.data.entries), order);
    return save_or_undo(path, u, [&] { u.data.entries = std::move(kept); });
  });
}

std::expected<SecretString, VaultError> VaultState::password_of(std::string_view id) {
  return with_open([&](Unlocked& u) -> std::expected<SecretString, VaultError> {
    const Entry* e = find_live(u.data, id);
    if (e == nullptr) return unexpected(VaultError::EntryNotFound);
    // The entry keeps its password; the caller receives its own SecretString built from the const
    // entry.
    return e->password;
  });
}

}  // namespace keldra
