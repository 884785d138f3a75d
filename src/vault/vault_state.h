#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/secret.h"
#include "keywrap/kdf.h"
#include "vault/entries.h"
#include "vault/error.h"
#include "vault/records.h"
#include "vault/vault_file.h"

namespace keldra {

// Argon2id costs: one per security level, and the fixed cost of every
// recovery wrap.
struct KdfCostTable {
  KdfParams normal;
  KdfParams fort;
  KdfParams parano;
  KdfParams recovery;
};

inline constexpr KdfCostTable kKdfCosts{
    .normal = {65536, 3, 1},
    .fort = {262144, 4, 1},
    .parano = {524288, 5, 1},
    .recovery = {65536, 3, 1},
};

// "parano" and "fort" (exactly, case-sensitive) have their own cost; any
// other text, "normal" and "" included, gets the normal cost.
KdfParams level_cost(std::string_view level);
KdfParams recovery_cost();

// Puts another cost table in force for its lifetime, so tests whose subject
// is not the cost can derive cheaply. Not for concurrent swaps.
class ScopedKdfCosts {
 public:
  explicit ScopedKdfCosts(const KdfCostTable& table) noexcept;
  ~ScopedKdfCosts();
  ScopedKdfCosts(const ScopedKdfCosts&) = delete;
  ScopedKdfCosts& operator=(const ScopedKdfCosts&) = delete;

 private:
  const KdfCostTable* previous_;
};

// The process's one vault: empty while locked. Every operation on the open
// vault holds the lock from its first look to its return, the save
// included, fails with Internal once the lock is poisoned and with Locked
// while the vault is locked, and puts memory back exactly as it was when
// the save fails. Creating and unlocking derive keys and read files without
// the lock and take it only to put the new vault in place.
class VaultState {
 public:
  VaultState() = default;
  VaultState(const VaultState&) = delete;
  VaultState& operator=(const VaultState&) = delete;

  // --- Creating, unlocking, locking ---

  // A new empty vault at `path`, saved and left unlocked. Returns the
  // recovery key text when one was asked for. AlreadyExists when anything
  // stands at the path, also when another creation got there first.
  std::expected<std::optional<SecretString>, VaultError> create_vault_file(const std::filesystem::path& path,
                                                                          std::string_view password,
                                                                          std::string_view level,
                                                                          bool with_recovery);
  // Opens a version-2 file, or migrates a version-1 file to version 2.
  std::expected<void, VaultError> unlock_vault_file(const std::filesystem::path& path, std::string_view password);
  // Opens a version-2 file with its recovery key, typed in any case and
  // with any separators.
  std::expected<void, VaultError> unlock_with_recovery(const std::filesystem::path& path, std::string_view recovery);
  // Empties the state, poisoned or not. Never fails.
  void lock_vault();
  // False while locked and once poisoned.
  bool is_unlocked();

  // --- Entries ---

  std::expected<std::vector<EntrySummary>, VaultError> list_entries();
  // Appends a new entry; returns its id.
  std::expected<std::string, VaultError> insert_entry(const std::filesystem::path& path, EntryInput input);
  std::expected<void, VaultError> replace_entry(const std::filesystem::path& path, std::string_view id,
                                                EntryInput input);
  // Leaves a tombstone with its texts wiped, so sync carries the deletion.
  std::expected<void, VaultError> tombstone_entry(const std::filesystem::path& path, std::string_view id);
  // The entry's favourite flag after the call.
  std::expected<bool, VaultError> flip_favorite(const std::filesystem::path& path, std::string_view id);
  std::expected<void, VaultError> set_entry_password(const std::filesystem::path& path, std::string_view id,
                                                     SecretString password);
  std::expected<void, VaultError> apply_entry_order(const std::filesystem::path& path, std::vector<EntryOrder> order);
  // A copy of a live entry's password. Changes nothing.
  std::expected<SecretString, VaultError> password_of(std::string_view id);

  // --- Groups ---

  std::expected<void, VaultError> insert_group(const std::filesystem::path& path, std::string_view name);
  std::expected<void, VaultError> rename_group_everywhere(const std::filesystem::path& path, std::string_view from,
                                                          std::string_view to);
  std::expected<void, VaultError> remove_group(const std::filesystem::path& path, std::string_view name);
  // Whether the group is pinned after the call.
  std::expected<bool, VaultError> flip_group_favorite(const std::filesystem::path& path, std::string_view name);
  std::expected<void, VaultError> apply_group_order(const std::filesystem::path& path, std::vector<std::string> order);
  std::expected<std::vector<std::string>, VaultError> list_groups();
  std::expected<std::vector<std::string>, VaultError> list_group_favorites();

  // --- Browser links ---

  // A new link with a fresh id and secret, saved before it is returned.
  std::expected<BrowserLink, VaultError> add_browser_link(const std::filesystem::path& path, std::string_view label);
  // True when a stored link has this id and this secret.
  std::expected<bool, VaultError> verify_browser_link(std::string_view id, std::string_view secret);
  // Summaries of the live entries whose address fits the page's, in stored order.
  std::expected<std::vector<EntrySummary>, VaultError> entries_for_origin(std::string_view address);
  std::expected<void, VaultError> revoke_browser_link(const std::filesystem::path& path, std::string_view id);
  std::expected<std::vector<BrowserLinkSummary>, VaultError> bridge_list();

  void poison_for_test() { guarded_.poison_for_test(); }

 private:
  // Runs `fn` on the open vault under the lock; fn returns an expected
  // with VaultError.
  template <class Fn>
  std::invoke_result_t<Fn&, Unlocked&> with_open(Fn&& fn) {
    auto guard = guarded_.lock();
    if (guard.poisoned()) return std::unexpected(VaultError::Internal);
    if (!guard.has_value()) return std::unexpected(VaultError::Locked);
    return fn(*guard);
  }

  // Saves the changed vault; when that fails, `undo` puts memory back.
  template <class Undo>
  static std::expected<void, VaultError> save_or_undo(const std::filesystem::path& path, const Unlocked& vault,
                                                      Undo&& undo) {
    auto saved = save_vault(path, vault);
    if (!saved) undo();
    return saved;
  }

  // Puts a new vault in place of the current one, if any.
  std::expected<void, VaultError> install(Unlocked vault);
  // The migration's save and install, under the lock so that no other save
  // of the same file overlaps it.
  std::expected<void, VaultError> save_and_install(const std::filesystem::path& path, Unlocked vault);

  Guarded<Unlocked> guarded_;
};

}  // namespace keldra
