#include "vault/vault_state.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "base/codec.h"
#include "base/env.h"
#include "base/file.h"
#include "keywrap/wrap.h"

namespace keldra {
namespace {

using std::unexpected;
namespace fs = std::filesystem;

std::atomic<const KdfCostTable*> g_costs{&kKdfCosts};

enum class PathState { Exists, Missing, Unknown };

// Whether anything (file, folder, link) stands at `path`.
PathState examine(const fs::path& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return PathState::Exists;
  return errno == ENOENT || errno == ENOTDIR ? PathState::Missing : PathState::Unknown;
}

KdfParams file_cost(std::uint32_t mem_kib, std::uint32_t iterations, std::uint32_t parallelism) {
  return KdfParams{mem_kib, iterations, parallelism};
}

// Writes a new vault under a name of its own beside `path`, then moves it
// into place unless something got there first. Two creations at once thus
// never both write the vault file, and the file on disk is the one whose
// key the winner keeps. Returns the file it put there.
std::expected<KnownFile, VaultError> publish_new_vault(const fs::path& path, const Unlocked& vault) {
  std::optional<std::string> tag = random_id(9);
  if (!tag) return unexpected(VaultError::Crypto);
  fs::path staging = path;
  staging += ".new-" + *tag;

  std::optional<KnownFile> made;
  auto saved = save_vault(staging, vault, &made);
  std::expected<void, int> moved;
  if (saved) moved = rename_no_replace(staging, path);
  if (saved && moved) {
    if (path.has_parent_path()) (void)sync_dir(path.parent_path());
    return *made;
  }
  ::unlink(staging.c_str());
  if (!saved) return unexpected(saved.error());
  return unexpected(moved.error() == EEXIST ? VaultError::AlreadyExists : VaultError::Internal);
}

// The whole vault file and which file it was; NotFound when nothing stands
// at `path`.
std::expected<SecretBytes, VaultError> read_vault(const fs::path& path, std::optional<KnownFile>& seen) {
  if (examine(path) == PathState::Missing) return unexpected(VaultError::NotFound);
  KnownFile read;
  auto bytes = vault_read_limited(path, kVaultReadLimit, &read);
  if (bytes) seen = read;
  return bytes;
}

// What `pending` read, opened with the data key `wrap` holds for `secret`:
// the one an earlier attempt of the same unlock unwrapped when the wrap and
// cost are the same, else a derivation, kept for the next attempt.
std::expected<Unlocked, VaultError> open_wrapped(PendingV2& pending, std::string_view secret, const KdfParams& cost,
                                                 const WrappedKey& wrap, std::optional<UnwrappedKey>& known) {
  if (!known || known->wrap != wrap || known->cost != cost) {
    auto key = unwrap_key(as_bytes(secret), cost, wrap);
    if (!key) return unexpected(vault_error_from_unwrap(key.error()));
    known.emplace(UnwrappedKey{wrap, cost, std::move(*key)});
  }
  return pending.open(SecretBytes(known->key.span()));
}

// A version-1 file, whose content is sealed directly under the password's
// key, opened and moved to version 2 under a new data key, keeping level
// and cost.
std::expected<Unlocked, VaultError> migrate_v1(std::span<const std::uint8_t> bytes, std::string_view password) {
  auto file = parse_vault_file_v1(bytes);
  if (!file) return unexpected(VaultError::Corrupt);
  auto salt = base64_decode(file->salt);
  if (!salt) return unexpected(VaultError::Corrupt);
  auto nonce = base64_decode(file->nonce);
  if (!nonce) return unexpected(VaultError::Corrupt);
  auto ciphertext = base64_decode(file->ciphertext);
  if (!ciphertext) return unexpected(VaultError::Corrupt);
  const KdfParams cost = file_cost(file->kdf_mem_kib, file->kdf_iterations, file->kdf_parallelism);
  auto old_key = derive_key(as_bytes(password), salt->span(), cost);
  if (!old_key) return unexpected(VaultError::Crypto);
  auto plaintext = aead_open(old_key->span(), nonce->span(), ciphertext->span());
  if (!plaintext) return unexpected(VaultError::WrongPassword);
  auto data = parse_vault_data(plaintext->span());
  if (!data) return unexpected(VaultError::Corrupt);

  SecretBytes key(kKeyBytes);
  if (!random_fill(key.span())) return unexpected(VaultError::Crypto);
  std::optional<WrappedKey> pw = wrap_key(as_bytes(password), cost, key.span());
  if (!pw) return unexpected(VaultError::Crypto);
  return Unlocked{
      .level = std::move(file->level),
      .kdf = cost,
      .pw = std::move(*pw),
      .rec = std::nullopt,
      .data = std::move(*data),
      .key = std::move(key),
  };
}

// The open vault goes: its key is wiped first, then its content.
void drop_current(std::optional<Unlocked>& slot) noexcept {
  if (!slot) return;
  drop_unlocked(*slot);
  slot.reset();
}

}  // namespace

KdfParams level_cost(std::string_view level) {
  const KdfCostTable& t = *g_costs.load();
  if (level == "parano") return t.parano;
  if (level == "fort") return t.fort;
  return t.normal;
}

KdfParams recovery_cost() { return g_costs.load()->recovery; }

ScopedKdfCosts::ScopedKdfCosts(const KdfCostTable& table) noexcept : previous_(g_costs.exchange(&table)) {}
ScopedKdfCosts::~ScopedKdfCosts() { g_costs.store(previous_); }

std::expected<std::optional<SecretString>, VaultError> VaultState::create_vault_file(const fs::path& path,
                                                                                    std::string_view password,
                                                                                    std::string_view level,
                                                                                    bool with_recovery) {
  if (examine(path) == PathState::Exists) return unexpected(VaultError::AlreadyExists);
  const KdfParams cost = level_cost(level);
  SecretBytes key(kKeyBytes);
  if (!random_fill(key.span())) return unexpected(VaultError::Crypto);
  std::optional<WrappedKey> pw = wrap_key(as_bytes(password), cost, key.span());
  if (!pw) return unexpected(VaultError::Crypto);

  std::optional<SecretString> recovery;
  std::optional<WrappedKey> rec;
  if (with_recovery) {
    recovery = generate_recovery_key();
    if (!recovery) return unexpected(VaultError::Crypto);
    const SecretString normalized = normalize_recovery_key(recovery->view());
    rec = wrap_key(normalized.bytes(), recovery_cost(), key.span());
    if (!rec) return unexpected(VaultError::Crypto);
  }

  Unlocked vault{
      .level = std::string(level),
      .kdf = cost,
      .pw = std::move(*pw),
      .rec = std::move(rec),
      .data = VaultData{},
      .key = std::move(key),
  };
  // Written and put in place under the lock: an unlock of the new file in
  // between could otherwise take changes that this install then undoes.
  auto guard = guarded_.lock();
  if (guard.poisoned()) return unexpected(VaultError::Internal);
  auto published = publish_new_vault(path, vault);
  if (!published) return unexpected(published.error());
  drop_current(guard.slot());
  guard.slot().emplace(std::move(vault));
  file_ = *published;
  ++changes_;
  return recovery;
}

std::expected<void, VaultError> VaultState::unlock_vault_file(const fs::path& path, std::string_view password) {
  return unlock_with([&](std::optional<UnwrappedKey>& known) { return open_with_password(path, password, known); });
}

std::expected<void, VaultError> VaultState::unlock_with_recovery(const fs::path& path, std::string_view recovery) {
  return unlock_with([&](std::optional<UnwrappedKey>& known) { return open_with_recovery(path, recovery, known); });
}

template <class Open>
std::expected<void, VaultError> VaultState::unlock_with(Open&& open) {
  // A retry happens only when the vault was opened, changed and locked
  // again while this unlock was deriving its key; it reads the file again
  // and, the wrap being the same, derives nothing.
  constexpr int kAttempts = 8;
  std::optional<UnwrappedKey> known;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto opened = open(known);
    if (!opened) return unexpected(opened.error());
    auto placed = install_unless_changed(std::move(*opened));
    if (!placed) return unexpected(placed.error());
    if (*placed != Placed::Stale) return {};
  }
  return unexpected(VaultError::Internal);
}

std::expected<VaultState::Opened, VaultError> VaultState::start_open(const fs::path& path, PendingV2& pending) {
  // The count first, then where the file is now (a move may have taken it
  // since the caller looked), then its bytes: a change in between shows
  // as one, never the other way round.
  Opened out;
  {
    auto guard = guarded_.lock();
    out.seen = changes_;
    out.path = save_target(path);
  }
  auto bytes = read_vault(out.path, out.file);
  if (!bytes) return unexpected(bytes.error());
  out.v2 = pending.read(std::move(*bytes)).has_value();
  return out;
}

std::expected<VaultState::Opened, VaultError> VaultState::open_with_password(const fs::path& path,
                                                                             std::string_view password,
                                                                             std::optional<UnwrappedKey>& known) {
  PendingV2 pending;
  auto started = start_open(path, pending);
  if (!started) return unexpected(started.error());
  Opened& out = *started;
  if (out.v2) {
    const VaultFileV2& file = pending.file();
    std::optional<WrappedKey> pw = decode_wrapped(file.pw_salt, file.pw_nonce, file.pw_wrap);
    if (!pw) return unexpected(VaultError::Corrupt);
    const KdfParams cost = file_cost(file.kdf_mem_kib, file.kdf_iterations, file.kdf_parallelism);
    auto vault = open_wrapped(pending, password, cost, *pw, known);
    if (!vault) return unexpected(vault.error());
    out.vault = std::move(*vault);
    return started;
  }
  // Version 2 files that did not read as such fail here too.
  auto version = parse_peek(pending.bytes());
  if (!version || *version != 1) return unexpected(VaultError::Corrupt);
  auto migrated = migrate_v1(pending.bytes(), password);
  if (!migrated) return unexpected(migrated.error());
  out.vault = std::move(*migrated);
  out.migrated = true;
  return started;
}

std::expected<VaultState::Opened, VaultError> VaultState::open_with_recovery(const fs::path& path,
                                                                             std::string_view recovery,
                                                                             std::optional<UnwrappedKey>& known) {
  PendingV2 pending;
  auto started = start_open(path, pending);
  if (!started) return unexpected(started.error());
  Opened& out = *started;
  if (!out.v2) {
    auto version = parse_peek(pending.bytes());
    return unexpected(version && *version != 2 ? VaultError::NoRecovery : VaultError::Corrupt);
  }
  const VaultFileV2& file = pending.file();
  if (file.rec_wrap.empty()) return unexpected(VaultError::NoRecovery);
  std::optional<WrappedKey> rec = decode_wrapped(file.rec_salt, file.rec_nonce, file.rec_wrap);
  if (!rec) return unexpected(VaultError::Corrupt);
  const SecretString normalized = normalize_recovery_key(recovery);
  auto vault = open_wrapped(pending, normalized.view(), recovery_cost(), *rec, known);
  if (!vault) return unexpected(vault.error());
  out.vault = std::move(*vault);
  return started;
}

void VaultState::lock_vault() {
  auto guard = guarded_.lock();
  drop_current(guard.slot());
}

bool VaultState::is_unlocked() { return guarded_.usable(); }

std::expected<VaultState::Placed, VaultError> VaultState::install_unless_changed(Opened opened) {
  auto guard = guarded_.lock();
  if (guard.poisoned()) {
    drop_unlocked(opened.vault);
    return unexpected(VaultError::Internal);
  }
  if (changes_ != opened.seen) {
    // The password is proven either way; what was read is older than what
    // this process has since installed or saved.
    drop_unlocked(opened.vault);
    return guard.has_value() ? Placed::KeptOpen : Placed::Stale;
  }
  if (opened.migrated) {
    // The version-2 file takes the place of the version-1 one under the
    // lock, so that no other save of the same file overlaps it.
    auto saved = save_vault(save_target(opened.path), opened.vault, &opened.file);
    if (!saved) {
      drop_unlocked(opened.vault);
      return unexpected(saved.error());
    }
  }
  drop_current(guard.slot());
  guard.slot().emplace(std::move(opened.vault));
  file_ = opened.file;
  ++changes_;
  return Placed::Installed;
}

std::expected<void, VaultError> VaultState::save_open(const fs::path& path, const Unlocked& vault) {
  ++changes_;
  return save_vault(save_target(path), vault, &file_);
}

}  // namespace keldra
