#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/file_stamp.h"
#include "base/guarded.h"
#include "base/secret.h"
#include "keywrap/kdf.h"
#include "vault/backup.h"
#include "vault/entries.h"
#include "vault/error.h"
#include "vault/health.h"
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

// A data key an unlock unwrapped, kept across its attempts: a retry that
// finds the same wrap in the file needs no second derivation.
struct UnwrappedKey {
  WrappedKey wrap;
  KdfParams cost;
  SecretBytes key;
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
  // False while locked and once poisoned. Never waits: an operation holding
  // the lock (a save, a sync pass) is seen once it ends.
  bool is_unlocked();
  // Runs `fn` once no operation on the vault file runs, and with none able
  // to start until it returns (the vault lock held, poisoned or not): for
  // ending the process, which must not cut a save short.
  template <class Fn>
  void while_idle(Fn&& fn) {
    auto guard = guarded_.lock();
    fn();
  }

  // --- Entries ---

  std::expected<std::vector<EntrySummary>, VaultError> list_entries();
  // Calls `read` with the open vault's entries, tombstones included, under
  // the lock, for an answer written straight from them (the entry list's)
  // rather than from copies; `read` keeps no reference to them. Locked or
  // Internal as list_entries.
  template <class Read>
  std::expected<void, VaultError> read_entries(Read&& read) {
    return with_open([&](Unlocked& u) -> std::expected<void, VaultError> {
      read(std::span<const Entry>(u.data.entries));
      return {};
    });
  }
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

  // --- Security level, master password, recovery key ---
  // Each rewraps the unchanged data key and saves; content is untouched.

  // The open vault's level text, or nothing while locked or poisoned.
  std::optional<std::string> current_level();
  // Checks the password, then wraps the key under it at the level's cost.
  std::expected<void, VaultError> change_kdf_level(const std::filesystem::path& path, std::string_view password,
                                                   std::string_view level);
  std::expected<void, VaultError> change_password_wrap(const std::filesystem::path& path, std::string_view current,
                                                       std::string_view next);
  // No current password: meant to follow an unlock with the recovery key.
  std::expected<void, VaultError> reset_password_wrap(const std::filesystem::path& path, std::string_view next);
  // A new recovery key, replacing any old one; returns its text.
  std::expected<SecretString, VaultError> create_recovery_wrap(const std::filesystem::path& path);
  std::expected<void, VaultError> clear_recovery_wrap(const std::filesystem::path& path);
  // False while locked and once poisoned.
  bool has_recovery();

  // --- Folder sync ---

  // One pass: merges every other device's blob in `sync_dir` into the open
  // vault, purges old tombstones, saves the vault file, writes this
  // device's blob and, when missing, the seed. Holds the lock throughout.
  // Unlike other operations, a failed save keeps the merged content in
  // memory (the next save writes it) and reports the save's error.
  std::expected<void, VaultError> sync_run(const std::filesystem::path& vault_path,
                                           const std::filesystem::path& sync_dir, std::string_view device_id);
  // True when the folder holds blobs and none of them opens under this
  // vault's key: it belongs to another vault.
  std::expected<bool, VaultError> check_sync_folder(const std::filesystem::path& sync_dir);
  // Rewrites the folder's seed from the open vault.
  std::expected<void, VaultError> refresh_sync_seed(const std::filesystem::path& sync_dir);

  // --- Health checks, CSV import, the vault file as a whole ---
  // (health.cc, import.cc, backup.cc)

  // Copies of every live entry's id, name and password, notes included, in
  // stored order. The lock is held only while copying, so the slow checks
  // leave the vault free.
  std::expected<std::vector<CheckCandidate>, VaultError> snapshot_for_checks();
  // Live entries with a password older than `months` x 30 days; nothing
  // for months <= 0 (but Locked while locked).
  std::expected<std::vector<EntryRef>, VaultError> find_old(std::int64_t months);
  // Appends the inputs as new entries (fresh ids, times now) and the groups
  // they name that the vault lacks, then saves once. All or nothing: any
  // failure leaves memory and file as they were. Returns how many were added.
  std::expected<std::size_t, VaultError> import_entries(const std::filesystem::path& path,
                                                        std::vector<EntryInput> inputs);
  // Replaces the vault file at `path` with `backup` and locks the vault.
  // The old file is first copied to the safety copy beside it. All of it
  // runs under the vault lock, open or not, so no save lands in between.
  // Internal on any failure, with the vault file and the state unchanged.
  std::expected<void, VaultError> restore_vault_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> backup);
  // Copies the vault file (when there is one) from `from` to `to`, where
  // nothing may stand yet, durably; then `record` names `to` in the
  // settings; then `from` is deleted. Under the vault lock, open or not, so
  // no save lands in the old file once it is copied. An unlocked vault
  // stays unlocked.
  std::expected<void, MoveError> move_vault_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 const std::function<bool()>& record);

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
  std::expected<void, VaultError> save_or_undo(const std::filesystem::path& path, const Unlocked& vault,
                                               Undo&& undo) {
    auto saved = save_open(path, vault);
    if (!saved) undo();
    return saved;
  }

  // Every save of the open vault, lock held: to where the file lives now,
  // keeping aside first a file another program put at that place (so that
  // nothing it held is lost), and counted as a change.
  std::expected<void, VaultError> save_open(const std::filesystem::path& path, const Unlocked& vault);

  // Where a save of `path` must go: a command that looked up the vault path
  // just before a move of the vault file took the lock still names the old
  // place; its save follows the vault to where it went. Lock held.
  std::filesystem::path save_target(const std::filesystem::path& path) const;

  // What an unlock read: the vault, where it read it and which file it was
  // (stamp and digest), and the change count when it started reading.
  struct Opened {
    Unlocked vault;
    std::filesystem::path path;
    std::uint64_t seen = 0;
    std::optional<KnownFile> file;
    bool v2 = false;        // the bytes read as a version-2 file
    bool migrated = false;  // from version 1: saved before it is installed
  };
  enum class Placed { Installed, KeptOpen, Stale };

  // NotFound, or what an unlock of `path` starts from, its bytes given to
  // `pending` and read there.
  std::expected<Opened, VaultError> start_open(const std::filesystem::path& path, PendingV2& pending);
  std::expected<Opened, VaultError> open_with_password(const std::filesystem::path& path, std::string_view password,
                                                       std::optional<UnwrappedKey>& known);
  std::expected<Opened, VaultError> open_with_recovery(const std::filesystem::path& path, std::string_view recovery,
                                                       std::optional<UnwrappedKey>& known);
  // Runs `open` until what it read can be put in place: an unlock never
  // puts back content older than what this process changed or saved since
  // it read the file.
  template <class Open>
  std::expected<void, VaultError> unlock_with(Open&& open);
  // Puts the vault in place unless the state changed since it was read:
  // then an open vault stays (it holds every later change), and a locked
  // one asks for the file to be read again.
  std::expected<Placed, VaultError> install_unless_changed(Opened opened);

  Guarded<Unlocked> guarded_;
  // Moves of the vault file made by this process (old place, new place),
  // under the vault lock.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves_;
  // Under the vault lock: a count of every install and save, and the vault
  // file as the last unlock read it or the last save left it.
  std::uint64_t changes_ = 0;
  std::optional<KnownFile> file_;
};

}  // namespace keldra
