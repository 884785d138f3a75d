#include <string>
#include <unordered_set>
#include <utility>

#include "base/codec.h"
#include "base/env.h"
#include "vault/vault_state.h"

namespace keldra {

std::expected<std::size_t, VaultError> VaultState::import_entries(const std::filesystem::path& path,
                                                                  std::vector<EntryInput> inputs) {
  // The ids are drawn before the lock, so that it covers only the appending
  // and the one save, and a failing random source changes nothing.
  std::vector<std::string> ids;
  ids.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::optional<std::string> id = random_id();
    if (!id) return std::unexpected(VaultError::Crypto);
    ids.push_back(std::move(*id));
  }

  return with_open([&](Unlocked& u) -> std::expected<std::size_t, VaultError> {
    std::vector<Entry>& entries = u.data.entries;
    std::vector<std::string>& groups = u.data.groups;
    const std::size_t entries_before = entries.size();
    const std::size_t groups_before = groups.size();
    // Group names compare byte for byte: "work" and "Work" are two groups.
    std::unordered_set<std::string> known(groups.begin(), groups.end());
    entries.reserve(entries_before + inputs.size());
    const std::int64_t now = now_unix();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      EntryInput& in = inputs[i];
      if (!in.group.empty() && known.emplace(in.group.view()).second) groups.emplace_back(in.group.view());
      Entry e;
      e.id = std::move(ids[i]);
      e.name = std::move(in.name);
      e.username = std::move(in.username);
      e.password = std::move(in.password);
      e.url = std::move(in.url);
      e.note = std::move(in.note);
      e.group = std::move(in.group);
      e.modified = now;
      e.kind = std::move(in.kind);
      e.fields = std::move(in.fields);
      e.password_modified = now;
      e.autofill = in.autofill;
      e.updated_at = now;
      entries.push_back(std::move(e));
    }
    // Only appended to, so cutting back restores the vault exactly; the
    // entries cut off wipe their texts.
    auto saved = save_or_undo(path, u, [&] {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(entries_before), entries.end());
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(groups_before), groups.end());
    });
    if (!saved) return std::unexpected(saved.error());
    return inputs.size();
  });
}

}  // namespace keldra
