/*
 * Manages the vault's group list and its list of favorite groups inside an open vault. Each
 * changing call runs under with_open, edits the in-memory data, then calls save_or_undo with a
 * lambda that restores exactly what it changed if the save fails, so memory and file stay in step.
 * Entries name their group by text, so renaming or removing a group also rewrites the group field
 * of every entry that held it, tombstones included. reorder_group_list is a pure helper that
 * apply_group_order uses.
 */
#include "vault/groups.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/unicode.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

using std::unexpected;

bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The entries in group `name`, tombstones included.
std::vector<std::size_t> members_of(const std::vector<Entry>& entries, std::string_view name) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].group.view() == name) out.push_back(i);
  }
  return out;
}

void set_group(std::vector<Entry>& entries, const std::vector<std::size_t>& which, std::string_view name) {
  for (std::size_t i : which) entries[i].group.assign(name.data(), name.size());
}

}  // namespace

std::vector<std::string> reorder_group_list(std::vector<std::string> groups, std::span<const std::string> order) {
  // Both sets hold string_views into `groups` and `order`, which are not modified while the sets
  // are in use.
  std::unordered_set<std::string_view> current(groups.begin(), groups.end());
  std::unordered_set<std::string_view> placed;
  std::vector<std::string> out;
  out.reserve(groups.size());
  for (const std::string& name : order) {
    // A name given twice would otherwise make two groups of one.
    if (current.contains(name) && placed.insert(name).second) out.push_back(name);
  }
  // Example: groups [a, b, c] and order [c, x, c] take c from the order (x is no group, and the
  // second c is already placed), then a and b, giving [c, a, b].
  for (const std::string& name : groups) {
    if (placed.insert(name).second) out.push_back(name);
  }
  return out;
}

std::expected<void, VaultError> VaultState::insert_group(const std::filesystem::path& path, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  // The check uses the trimmed text, so a name that trims to nothing fails before the vault is
  // opened.
  if (trimmed.empty()) return unexpected(VaultError::GroupNameEmpty);
  return with_open([&](Unlocked& u) -> std::expected<void, VaultError> {
    std::vector<std::string>& groups = u.data.groups;
    // The duplicate test is byte-exact, and the undo is a pop_back because the new name was just
    // appended at the end.
    if (holds(groups, trimmed)) return unexpected(VaultError::GroupExists);
    groups.emplace_back(trimmed);
    return save_or_undo(path, u, [&] { groups.pop_back(); });
  });
}

std::expected<void, VaultError> VaultState::rename_group_everywhere(const std::filesystem::path& path,
                                                                    std::string_view from, std::string_view to) {
  const std::string_view trimmed = trim_white_space(to);
  if (trimmed.empty()) return unexpected(VaultError::GroupNameEmpty);
  return with_open([&](Unlocked& u) -> std::expected<void, VaultError> {
    VaultData& d = u.data;
    // Renaming a group to its own name skips the clash test and succeeds; any other existing name
    // is refused.
    if (trimmed != from && holds(d.groups, trimmed)) return unexpected(VaultError::GroupExists);
    auto group = std::find(d.groups.begin(), d.groups.end(), from);
    // An unknown source group is a silent success with no save.
    if (group == d.groups.end()) return {};
    const std::string old_name(from);
    // Every place that held the old name is remembered, so a failed save
    // puts exactly those back.
    const std::vector<std::size_t> moved = members_of(d.entries, old_name);
    std::vector<std::size_t> pinned;
    for (std::size_t i = 0; i < d.fav_groups.size(); ++i) {
      if (d.fav_groups[i] == old_name) pinned.push_back(i);
    }
    *group = trimmed;
    set_group(d.entries, moved, trimmed);
    for (std::size_t i : pinned) d.fav_groups[i] = trimmed;
    // The undo restores the group slot, the moved entries and the pinned slots by the recorded
    // indices, which stay valid because nothing is inserted or erased between the change and the
    // undo.
    return save_or_undo(path, u, [&] {
      *group = old_name;
      set_group(d.entries, moved, old_name);
      for (std::size_t i : pinned) d.fav_groups[i] = old_name;
    });
  });
}

std::expected<void, VaultError> VaultState::remove_group(const std::filesystem::path& path, std::string_view name) {
  return with_open([&](Unlocked& u) -> std::expected<void, VaultError> {
    VaultData& d = u.data;
    auto group = std::find(d.groups.begin(), d.groups.end(), name);
    // Removing an unknown group succeeds without saving.
    if (group == d.groups.end()) return {};
    const std::string old_name(name);
    // The position is kept so that a failed save puts the group back where it was, not at the end.
    const auto place = group - d.groups.begin();
    const std::vector<std::size_t> members = members_of(d.entries, old_name);
    // The whole favorites list is copied because std::erase drops every copy of the name; putting
    // the copy back undoes that exactly.
    std::vector<std::string> kept_favorites = d.fav_groups;
    d.groups.erase(group);
    std::erase(d.fav_groups, old_name);
    // Members of the removed group fall back to the empty group.
    set_group(d.entries, members, "");
    return save_or_undo(path, u, [&] {
      d.groups.insert(d.groups.begin() + place, old_name);
      d.fav_groups = std::move(kept_favorites);
      set_group(d.entries, members, old_name);
    });
  });
}

std::expected<bool, VaultError> VaultState::flip_group_favorite(const std::filesystem::path& path,
                                                                std::string_view name) {
  return with_open([&](Unlocked& u) -> std::expected<bool, VaultError> {
    VaultData& d = u.data;
    // A name that is no group is refused with GroupNameEmpty, and nothing is saved.
    if (!holds(d.groups, name)) return unexpected(VaultError::GroupNameEmpty);
    std::vector<std::string> kept = d.fav_groups;
    auto pin = std::find(d.fav_groups.begin(), d.fav_groups.end(), name);
    // `pinned` is true when the name was not yet a favorite; it is then appended, and the call
    // returns the new state: true when pinned, false when unpinned.
    const bool pinned = pin == d.fav_groups.end();
    if (pinned) {
      d.fav_groups.emplace_back(name);
    } else {
      d.fav_groups.erase(pin);
    }
    // A failed unpinning puts the name back in its own place, not at the end.
    auto saved = save_or_undo(path, u, [&] { d.fav_groups = std::move(kept); });
    if (!saved) return unexpected(saved.error());
    return pinned;
  });
}

std::expected<void, VaultError> VaultState::apply_group_order(const std::filesystem::path& path,
                                                              std::vector<std::string> order) {
  return with_open([&](Unlocked& u) -> std::expected<void, VaultError> {
    // The full list is copied before reorder_group_list consumes it, so the undo can put back the
    // previous order.
    std::vector<std::string> kept = u.data.groups;
    u.data.groups = reorder_group_list(std::move(u.data.groups), order);
    return save_or_undo(path, u, [&] { u.data.groups = std::move(kept); });
  });
}

std::expected<std::vector<std::string>, VaultError> VaultState::list_groups() {
  // The caller gets a copy taken under the lock, not a view into vault state.
  return with_open([](Unlocked& u) -> std::expected<std::vector<std::string>, VaultError> { return u.data.groups; });
}

std::expected<std::vector<std::string>, VaultError> VaultState::list_group_favorites() {
  return with_open(
      [](Unlocked& u) -> std::expected<std::vector<std::string>, VaultError> { return u.data.fav_groups; });
}

}  // namespace keldra
