// The security level, the master password and the recovery key: each call
// rewraps the same data key, so the content and every other device's copy
// stay readable.

#include <utility>

#include "keywrap/wrap.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

using std::unexpected;

// Proves the password opens the current wrap; the key it yields is wiped at
// once, the held one being the same.
std::expected<void, VaultError> check_password(const Unlocked& vault, std::string_view password) {
  // The stored password wrap is opened with the vault's current cost values; success is the only
  // proof that the password is right, and any failure maps through vault_error_from_unwrap, e.g. a
  // failed decryption to WrongPassword.
  auto key = unwrap_key(as_bytes(password), vault.kdf, vault.pw);
  if (!key) return unexpected(vault_error_from_unwrap(key.error()));
  return {};
}

// Puts a wrap of the key under `next` in place; returns the one it replaced.
std::expected<WrappedKey, VaultError> swap_password_wrap(Unlocked& vault, std::string_view next) {
  // The new wrap is built before anything changes, so a wrap failure leaves the vault as it was;
  // std::exchange then installs it and hands back the old one for the undo.
  std::optional<WrappedKey> pw = wrap_key(as_bytes(next), vault.kdf, vault.key.span());
  if (!pw) return unexpected(VaultError::Crypto);
  return std::exchange(vault.pw, std::move(*pw));
}

}  // namespace

std::optional<std::string> VaultState::current_level() {
  auto guard = guarded_.lock();
  // A poisoned lock or a locked vault gives no level rather than an error.
  if (guard.poisoned() || !guard.has_value()) return std::nullopt;
  return guard->level;
}

std::expected<void, VaultError> VaultState::change_kdf_level(const std::filesystem::path& path,
                                                             std::string_view password, std::string_view level) {
  return with_open([&](Unlocked& vault) -> std::expected<void, VaultError> {
    // The password is checked against the old cost values before the new ones are used.
    if (auto ok = check_password(vault, password); !ok) return ok;
    const KdfParams cost = level_cost(level);
    // The new wrap is made under the new cost first; only if that succeeds are level, cost and
    // wrap swapped together, and a failed save puts all three back.
    std::optional<WrappedKey> pw = wrap_key(as_bytes(password), cost, vault.key.span());
    if (!pw) return unexpected(VaultError::Crypto);
    std::string kept_level = std::exchange(vault.level, std::string(level));
    const KdfParams kept_kdf = std::exchange(vault.kdf, cost);
    WrappedKey kept_pw = std::exchange(vault.pw, std::move(*pw));
    return save_or_undo(path, vault, [&] {
      vault.level = std::move(kept_level);
      vault.kdf = kept_kdf;
      vault.pw = std::move(kept_pw);
    });
  });
}

std::expected<void, VaultError> VaultState::change_password_wrap(const std::filesystem::path& path,
                                                                 std::string_view current, std::string_view next) {
  return with_open([&](Unlocked& vault) -> std::expected<void, VaultError> {
    if (auto ok = check_password(vault, current); !ok) return ok;
    auto kept = swap_password_wrap(vault, next);
    if (!kept) return unexpected(kept.error());
    return save_or_undo(path, vault, [&] { vault.pw = std::move(*kept); });
  });
}

std::expected<void, VaultError> VaultState::reset_password_wrap(const std::filesystem::path& path,
                                                                std::string_view next) {
  return with_open([&](Unlocked& vault) -> std::expected<void, VaultError> {
    // Unlike change_password_wrap, no current password is checked here; an open vault is the only
    // requirement.
    auto kept = swap_password_wrap(vault, next);
    if (!kept) return unexpected(kept.error());
    return save_or_undo(path, vault, [&] { vault.pw = std::move(*kept); });
  });
}

std::expected<SecretString, VaultError> VaultState::create_recovery_wrap(const std::filesystem::path& path) {
  return with_open([&](Unlocked& vault) -> std::expected<SecretString, VaultError> {
    std::optional<SecretString> recovery = generate_recovery_key();
    if (!recovery) return unexpected(VaultError::Crypto);
    // The wrap is made over the normalized form of the key, while the caller receives the key text
    // as generated.
    const SecretString normalized = normalize_recovery_key(recovery->view());
    // recovery_cost() is used rather than the vault's kdf, so the recovery wrap's cost does not
    // follow the security level.
    std::optional<WrappedKey> rec = wrap_key(normalized.bytes(), recovery_cost(), vault.key.span());
    if (!rec) return unexpected(VaultError::Crypto);
    // Any earlier recovery wrap is replaced and kept only for the undo, so after a successful save
    // only the newly returned key has a wrap in the vault.
    std::optional<WrappedKey> kept = std::exchange(vault.rec, std::move(rec));
    auto saved = save_or_undo(path, vault, [&] { vault.rec = std::move(kept); });
    if (!saved) return unexpected(saved.error());
    // The key is handed out only after the save succeeded.
    return std::move(*recovery);
  });
}

std::expected<void, VaultError> VaultState::clear_recovery_wrap(const std::filesystem::path& path) {
  return with_open([&](Unlocked& vault) {
    // Clearing saves even when no recovery wrap exists.
    std::optional<WrappedKey> kept = std::exchange(vault.rec, std::nullopt);
    return save_or_undo(path, vault, [&] { vault.rec = std::move(kept); });
  });
}

bool VaultState::has_recovery() {
  auto guard = guarded_.lock();
  // A poisoned lock or a locked vault reads as having no recovery.
  return !guard.poisoned() && guard.has_value() && guard->rec.has_value();
}

}  // namespace keldra
