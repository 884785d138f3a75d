/*
 * Creates, unlocks, changes and reads the authenticator store, handing every error to callers as
 * the text of totp_error_code. Work that reads the file to decide what to write goes through
 * unlock_store or on_open_store, which take the TotpFileLock before the state's mutex. Each change
 * to an open store edits the record in memory, saves it through save_store, and puts the old value
 * back if the save fails, so the open record keeps matching the file on disk. Version-1 files are
 * rewritten as version 2 the first time they are unlocked with the master password.
 */
#include "totp/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/codec.h"
#include "base/env.h"
#include "base/file.h"
#include "base/file_stamp.h"
#include "json/reader.h"
#include "keywrap/kdf.h"
#include "keywrap/wrap.h"
#include "totp/code.h"
#include "totp/error.h"
#include "totp/file.h"
#include "totp/file_lock.h"

namespace keldra {
namespace {

// Turns a TotpError into the string error that the public functions return.
std::unexpected<std::string> fail(TotpError e) { return std::unexpected(totp_error_code(e)); }

// Following links: a dangling link or an unreadable path counts as nothing.
bool exists_at(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Why the guarded state has no open store to work on, if it has none.
std::optional<TotpError> closed_reason(TotpState::Guard& g) {
  // Poisoning is tested first, so a poisoned guard reports Io even when it still holds a record.
  if (g.poisoned()) return TotpError::Io;
  if (!g.has_value()) return TotpError::TotpLocked;
  return std::nullopt;
}

// Only a wrap that fails to decrypt counts as a wrong password; bad cost parameters are a crypto
// failure and a field of the wrong length is a corrupt file.
TotpError from_unwrap(UnwrapError e) {
  switch (e) {
    case UnwrapError::Decrypt:
      return TotpError::WrongPassword;
    case UnwrapError::Params:
      return TotpError::Crypto;
    case UnwrapError::Length:
      return TotpError::TotpCorrupt;
  }
  // Reached only for a value outside the listed enumerators.
  return TotpError::Crypto;
}

// Puts a new record in place of whatever was open; the replaced one wipes
// its key and secrets as it goes.
std::expected<void, TotpError> install(TotpState& state, TotpUnlocked record) {
  auto g = state.lock();
  if (g.poisoned()) return std::unexpected(TotpError::Io);
  // The old record is destroyed, wiping its key and secrets, before the new one is moved in; on a
  // poisoned guard the slot is left alone and Io is returned.
  g.slot().reset();
  g.slot().emplace(std::move(record));
  return {};
}

// The file's bytes, once the file lock is held, and which file they came
// from.
std::expected<SecretBytes, TotpError> read_store(const std::filesystem::path& path, KnownFile& seen) {
  // This runs again under the lock, so a store removed after the caller's earlier check reports
  // TotpNotFound rather than a read error. Any read failure, including a file over kTotpFileLimit,
  // is TotpCorrupt.
  if (!exists_at(path)) return std::unexpected(TotpError::TotpNotFound);
  auto bytes = read_limited(path, kTotpFileLimit, &seen);
  if (!bytes) return std::unexpected(TotpError::TotpCorrupt);
  return std::move(*bytes);
}

// Every save of the store: a file another program put at the path is kept
// aside, so that nothing it held is lost.
std::expected<void, TotpError> save_store(const std::filesystem::path& path, TotpUnlocked& store) {
  // Passing &store.file makes the save compare the path against the file last read or saved, and
  // on success sets store.file to the file just written.
  return save_totp_file(path, store, &store.file);
}

// The password unwraps the data key at the costs the file records; open_totp_file then decodes the
// other fields and opens the payload with that key.
std::expected<TotpUnlocked, TotpError> open_v2(std::span<const std::uint8_t> bytes, const SecretString& password) {
  auto file = deserialize_totp_file_v2(bytes);
  if (!file) return std::unexpected(file.error());
  auto wrapped = decode_wrapped(file->pw_salt, file->pw_nonce, file->pw_wrap);
  if (!wrapped) return std::unexpected(TotpError::TotpCorrupt);
  const KdfParams cost{file->kdf_mem_kib, file->kdf_iterations, file->kdf_parallelism};
  auto key = unwrap_key(password.bytes(), cost, *wrapped);
  if (!key) return std::unexpected(from_unwrap(key.error()));
  return open_totp_file(*file, std::move(*key));
}

// Opens a version-1 file and writes it back as version 2 with a fresh data
// key, keeping its costs.
std::expected<TotpUnlocked, TotpError> migrate_v1(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes, const SecretString& password,
                                                  const KnownFile& read_from) {
  auto old = deserialize_totp_file_v1(bytes);
  if (!old) return std::unexpected(old.error());
  // Any field that is not valid Base64 makes the whole file corrupt.
  auto salt = base64_decode(old->salt);
  if (!salt) return std::unexpected(TotpError::TotpCorrupt);
  auto nonce = base64_decode(old->nonce);
  if (!nonce) return std::unexpected(TotpError::TotpCorrupt);
  auto ciphertext = base64_decode(old->ciphertext);
  if (!ciphertext) return std::unexpected(TotpError::TotpCorrupt);

  const KdfParams cost{old->kdf_mem_kib, old->kdf_iterations, old->kdf_parallelism};
  // A derive failure comes from the parameters or the library, not from the password, so it is
  // Crypto.
  auto old_key = derive_key(password.bytes(), salt->span(), cost);
  if (!old_key) return std::unexpected(TotpError::Crypto);
  // Version 1 has no wrap: a payload that does not open means a wrong password.
  auto plaintext = aead_open(old_key->span(), nonce->span(), ciphertext->span());
  // The old key and the plaintext are wiped as soon as they are used, whether or not the next step
  // succeeds.
  old_key->clear();
  if (!plaintext) return std::unexpected(TotpError::WrongPassword);
  auto data = deserialize_totp_data(plaintext->span());
  plaintext->clear();
  if (!data) return std::unexpected(data.error());

  // The migrated store gets a new random data key, wrapped with the same password at the file's
  // own costs; it has no recovery wrap.
  SecretBytes data_key(kKeyBytes);
  if (!random_fill(data_key.span())) return std::unexpected(TotpError::Crypto);
  auto pw_wrap = wrap_key(password.bytes(), cost, data_key.span());
  if (!pw_wrap) return std::unexpected(TotpError::Crypto);

  TotpUnlocked record;
  record.pw_wrap = std::move(*pw_wrap);
  record.entries = std::move(data->entries);
  record.data_key = std::move(data_key);
  record.kdf_mem_kib = cost.mem_kib;
  record.kdf_iterations = cost.iterations;
  record.kdf_parallelism = cost.parallelism;
  // The version-1 file counts as the known file, so the save replaces it rather than keeping it
  // aside as a file from another program.
  record.file = read_from;
  // When the save fails nothing is installed and the version-1 file stays as it was, so the unlock
  // fails as a whole.
  if (auto saved = save_store(path, record); !saved) return std::unexpected(saved.error());
  return record;
}

// Reads the store under the file lock, has `open` make the open store of
// it (from the path, the bytes, their version and the file they came
// from), and puts that in place of whatever was open. A store that `open`
// did not save is known as the file read.
template <class Open>
std::expected<void, std::string> unlock_store(const std::filesystem::path& data_dir, TotpState& state, Open open) {
  auto path = totp_path(data_dir);
  if (!path) return std::unexpected(path.error());
  // Checked before taking the lock so that unlocking a missing store creates neither the folder
  // nor the lock file.
  if (!exists_at(*path)) return fail(TotpError::TotpNotFound);
  auto file_lock = TotpFileLock::acquire(*path);
  if (!file_lock) return fail(file_lock.error());
  KnownFile read_from;
  auto bytes = read_store(*path, read_from);
  if (!bytes) return fail(bytes.error());
  auto version = read_totp_version(bytes->span());
  if (!version) return fail(version.error());
  // The version read here lets `open` choose between opening, migrating or refusing.
  std::expected<TotpUnlocked, TotpError> record = open(*path, bytes->span(), *version, read_from);
  if (!record) return fail(record.error());
  // migrate_v1 has already set file to the version-2 file it saved; other openers leave it empty,
  // and it becomes the file just read.
  if (!record->file) record->file = read_from;
  if (auto installed = install(state, std::move(*record)); !installed) return fail(installed.error());
  return {};
}

// Runs `change` on the open store with the file lock and the state's mutex
// held, in that order.
template <class Change>
auto on_open_store(const std::filesystem::path& data_dir, TotpState& state, Change&& change)
    -> decltype(change(std::declval<const std::filesystem::path&>(), std::declval<TotpUnlocked&>())) {
  auto path = totp_path(data_dir);
  if (!path) return std::unexpected(path.error());
  // The lock is taken before checking whether the store is open, so a locked store still gets its
  // folder and lock file before TotpLocked is returned.
  auto file_lock = TotpFileLock::acquire(*path);
  if (!file_lock) return fail(file_lock.error());
  auto g = state.lock();
  if (auto why = closed_reason(g)) return fail(*why);
  return change(*path, *g);
}

// Puts `next` into `field` and saves; on failure puts the previous value back.
template <class T>
std::expected<void, std::string> replace_and_save(const std::filesystem::path& path, TotpUnlocked& store, T& field,
                                                  T next) {
  // The new value has to sit in the record during the save, because the save writes the record's
  // own fields. For example, setting a recovery wrap whose save fails restores the previous wrap
  // or the empty optional.
  T previous = std::exchange(field, std::move(next));
  if (auto saved = save_store(path, store); !saved) {
    field = std::move(previous);
    return fail(saved.error());
  }
  return {};
}

}  // namespace

std::expected<std::optional<SecretString>, std::string> create_totp(const std::filesystem::path& data_dir,
                                                                    TotpState& state, SecretString master_password,
                                                                    bool with_recovery) {
  auto path = totp_path(data_dir);
  if (!path) return std::unexpected(path.error());
  // Looked at once before the lock, so that nothing is written (not even the
  // lock file) when a store is already there, and again under it.
  if (exists_at(*path)) return fail(TotpError::TotpExists);
  auto file_lock = TotpFileLock::acquire(*path);
  if (!file_lock) return fail(file_lock.error());
  if (exists_at(*path)) return fail(TotpError::TotpExists);

  SecretBytes data_key(kKeyBytes);
  if (!random_fill(data_key.span())) return fail(TotpError::Crypto);
  // New stores use kTotpDefaultCost: 64 MiB, 3 passes, one lane.
  auto pw_wrap = wrap_key(master_password.bytes(), kTotpDefaultCost, data_key.span());
  if (!pw_wrap) return fail(TotpError::Crypto);

  std::optional<SecretString> recovery_key;
  std::optional<WrappedKey> rec_wrap;
  if (with_recovery) {
    recovery_key = generate_recovery_key();
    if (!recovery_key) return fail(TotpError::Crypto);
    // The recovery key is normalized before wrapping; unlock_totp_recovery normalizes the typed
    // key the same way, so both give the same bytes.
    rec_wrap = wrap_key(normalize_recovery_key(recovery_key->view()).bytes(), kTotpDefaultCost, data_key.span());
    if (!rec_wrap) return fail(TotpError::Crypto);
  }

  TotpUnlocked record;
  record.pw_wrap = std::move(*pw_wrap);
  record.rec_wrap = std::move(rec_wrap);
  record.data_key = std::move(data_key);
  record.kdf_mem_kib = kTotpDefaultCost.mem_kib;
  record.kdf_iterations = kTotpDefaultCost.iterations;
  record.kdf_parallelism = kTotpDefaultCost.parallelism;
  // The record is saved before it is installed, so a failed save leaves the state untouched.
  if (auto saved = save_store(*path, record); !saved) return fail(saved.error());
  if (auto installed = install(state, std::move(record)); !installed) return fail(installed.error());
  // Empty when no recovery key was asked for; otherwise this is the only copy of the key outside
  // its wrap.
  return recovery_key;
}

std::expected<void, std::string> unlock_totp(const std::filesystem::path& data_dir, TotpState& state,
                                             SecretString master_password) {
  return unlock_store(data_dir, state,
                      [&](const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          std::uint32_t version, const KnownFile& read_from) -> std::expected<TotpUnlocked, TotpError> {
                        // Version 2 is opened in place, version 1 is opened and rewritten as
                        // version 2, and any other version is corrupt.
                        if (version == 2) return open_v2(bytes, master_password);
                        if (version == 1) return migrate_v1(path, bytes, master_password, read_from);
                        return std::unexpected(TotpError::TotpCorrupt);
                      });
}

void lock_totp(TotpState& state) {
  // Takes only the state's mutex, never the file lock. A store that is already locked is left as
  // it is.
  auto g = state.lock();
  if (!g.has_value()) return;
  // Secrets are cleared one by one before the record is dropped.
  for (TotpEntry& e : g->entries) e.secret.clear();
  g.slot().reset();
}

std::expected<bool, std::string> totp_exists(const std::filesystem::path& data_dir) {
  auto path = totp_path(data_dir);
  if (!path) return std::unexpected(path.error());
  // Checks the path only; the file is neither locked nor read.
  return exists_at(*path);
}

bool totp_is_unlocked(TotpState& state) { return state.usable(); }

bool has_totp_recovery(TotpState& state) {
  // False when the state is poisoned, the store is locked, or the open record has no recovery
  // wrap.
  auto g = state.lock();
  return !g.poisoned() && g.has_value() && g->rec_wrap.has_value();
}

std::expected<bool, std::string> totp_has_recovery(const std::filesystem::path& data_dir) {
  auto path = totp_path(data_dir);
  if (!path) return std::unexpected(path.error());
  if (!exists_at(*path)) return false;
  // Read without the file lock and without a password. Any read or parse failure gives false, not
  // an error.
  auto bytes = read_limited(*path, kTotpFileLimit);
  if (!bytes) return false;

  // Only the top-level "rec_wrap" matters; any version, no password.
  json::Reader r(bytes->span());
  bool has = false;
  auto type = r.peek();
  if (!type) return false;
  if (*type == json::Type::Object) {
    if (!r.begin_object()) return false;
    std::string_view key;
    for (;;) {
      auto more = r.next_key(key);
      if (!more) return false;
      if (!*more) break;
      auto value_type = r.peek();
      if (!value_type) return false;
      // The last "rec_wrap" key wins, since a later string sets the flag and a later non-string
      // clears it: {"rec_wrap":"abc","rec_wrap":null} gives false.
      if (key == "rec_wrap" && *value_type == json::Type::String) {
        std::string text;
        if (!r.read_string(text)) return false;
        has = !text.empty();
      } else {
        if (key == "rec_wrap") has = false;
        if (!r.skip_value()) return false;
      }
    }
  } else if (!r.skip_value()) {
    return false;
  }
  // finish must succeed too, so trailing bytes after the value give false even when a wrap was
  // seen.
  return r.finish().has_value() && has;
}

std::expected<SecretString, std::string> setup_totp_recovery(const std::filesystem::path& data_dir,
                                                             TotpState& state) {
  return on_open_store(data_dir, state,
                       [](const std::filesystem::path& path,
                          TotpUnlocked& store) -> std::expected<SecretString, std::string> {
                         auto recovery_key = generate_recovery_key();
                         if (!recovery_key) return fail(TotpError::Crypto);
                         // Recovery wraps always use kTotpDefaultCost, whatever cost the password
                         // wrap has. Any existing recovery wrap is replaced, so the old recovery
                         // key stops opening the store once this saves.
                         auto wrap = wrap_key(normalize_recovery_key(recovery_key->view()).bytes(),
                                              kTotpDefaultCost, store.data_key.span());
                         if (!wrap) return fail(TotpError::Crypto);
                         auto saved = replace_and_save(path, store, store.rec_wrap,
                                                       std::optional<WrappedKey>(std::move(*wrap)));
                         if (!saved) return std::unexpected(saved.error());
                         return std::move(*recovery_key);
                       });
}

std::expected<void, std::string> remove_totp_recovery(const std::filesystem::path& data_dir, TotpState& state) {
  return on_open_store(data_dir, state, [](const std::filesystem::path& path, TotpUnlocked& store) {
    // Once saved, the file's recovery fields are empty.
    return replace_and_save(path, store, store.rec_wrap, std::optional<WrappedKey>());
  });
}

std::expected<void, std::string> unlock_totp_recovery(const std::filesystem::path& data_dir, TotpState& state,
                                                      SecretString recovery_key) {
  return unlock_store(data_dir, state,
                      [&](const std::filesystem::path&, std::span<const std::uint8_t> bytes, std::uint32_t version,
                          const KnownFile&) -> std::expected<TotpUnlocked, TotpError> {
                        // Version-1 files never carry a recovery wrap.
                        if (version != 2) return std::unexpected(TotpError::NoRecovery);
                        auto file = deserialize_totp_file_v2(bytes);
                        if (!file) return std::unexpected(file.error());
                        if (file->rec_wrap.empty()) return std::unexpected(TotpError::NoRecovery);
                        auto wrapped = decode_wrapped(file->rec_salt, file->rec_nonce, file->rec_wrap);
                        if (!wrapped) return std::unexpected(TotpError::TotpCorrupt);
                        // Unwrapped at kTotpDefaultCost, the cost every recovery wrap is made
                        // with. The file the bytes came from is set by unlock_store.
                        auto key = unwrap_key(normalize_recovery_key(recovery_key.view()).bytes(), kTotpDefaultCost,
                                              *wrapped);
                        if (!key) return std::unexpected(from_unwrap(key.error()));
                        return open_totp_file(*file, std::move(*key));
                      });
}

std::expected<void, std::string> reset_totp_master_password(const std::filesystem::path& data_dir,
                                                            TotpState& state, SecretString new_password) {
  return on_open_store(data_dir, state,
                       [&](const std::filesystem::path& path,
                           TotpUnlocked& store) -> std::expected<void, std::string> {
                         // Needs only an open store, not the current password. The new wrap keeps
                         // the store's current cost.
                         auto wrap = wrap_key(new_password.bytes(), store.cost(), store.data_key.span());
                         if (!wrap) return fail(TotpError::Crypto);
                         return replace_and_save(path, store, store.pw_wrap, std::move(*wrap));
                       });
}

std::expected<void, std::string> change_totp_master_password(const std::filesystem::path& data_dir,
                                                             TotpState& state, SecretString current_password,
                                                             SecretString new_password) {
  return on_open_store(data_dir, state,
                       [&](const std::filesystem::path& path,
                           TotpUnlocked& store) -> std::expected<void, std::string> {
                         // Only proves the current password; the key itself is
                         // dropped (and wiped) at once.
                         if (auto key = unwrap_key(current_password.bytes(), store.cost(), store.pw_wrap); !key) {
                           return fail(from_unwrap(key.error()));
                         }
                         auto wrap = wrap_key(new_password.bytes(), store.cost(), store.data_key.span());
                         if (!wrap) return fail(TotpError::Crypto);
                         return replace_and_save(path, store, store.pw_wrap, std::move(*wrap));
                       });
}

std::expected<std::string, std::string> add_totp(const std::filesystem::path& data_dir, TotpState& state,
                                                 TotpInput input) {
  auto path = totp_path(data_dir);
  if (!path) return std::unexpected(path.error());
  // The caller's secret is wiped once it is normalized. The ASCII lowercase letters are then
  // upper-cased so that lowercase Base32 text decodes.
  SecretString secret = normalize_totp_secret(input.secret.view());
  input.secret.clear();
  for (char& c : secret) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Decoded only to test it; the entry keeps the Base32 text.
  auto key = base32_decode(secret.view());
  // A secret that decodes to no bytes is refused just like one that does not decode.
  if (!key || key->empty()) return fail(TotpError::InvalidSecret);
  key->clear();
  auto id = random_id();
  if (!id) return fail(TotpError::Crypto);

  // The entry is checked and built before any lock is taken; only the append and the save run
  // under the locks.
  TotpEntry entry{*id, std::move(input.label), std::move(input.issuer), std::move(secret),
                  clamp_digits(input.digits), clamp_period(input.period)};
  return on_open_store(data_dir, state,
                       [&](const std::filesystem::path& p, TotpUnlocked& store) -> std::expected<std::string, std::string> {
                         store.entries.push_back(std::move(entry));
                         if (auto saved = save_store(p, store); !saved) {
                           // The entry just appended is removed again, so memory matches the
                           // unchanged file.
                           store.entries.pop_back();
                           return fail(saved.error());
                         }
                         // id still holds its value: the entry was built from a copy of it.
                         return *id;
                       });
}

std::expected<void, std::string> delete_totp(const std::filesystem::path& data_dir, TotpState& state,
                                             std::string_view id) {
  return on_open_store(data_dir, state,
                       [&](const std::filesystem::path& path,
                           TotpUnlocked& store) -> std::expected<void, std::string> {
                         auto& entries = store.entries;
                         auto it = std::find_if(entries.begin(), entries.end(),
                                                [&](const TotpEntry& e) { return e.id == id; });
                         if (it == entries.end()) return fail(TotpError::EntryNotFound);
                         // The position is kept so that a failed save puts the entry back where it
                         // was, in the same order.
                         const auto index = it - entries.begin();
                         TotpEntry removed = std::move(*it);
                         entries.erase(it);
                         if (auto saved = save_store(path, store); !saved) {
                           entries.insert(entries.begin() + index, std::move(removed));
                           return fail(saved.error());
                         }
                         return {};
                       });
}

std::expected<std::vector<TotpListItem>, std::string> list_totp(TotpState& state) {
  // Reads the open record under the state's mutex alone; the file is not touched.
  auto g = state.lock();
  if (auto why = closed_reason(g)) return fail(*why);
  return totp_list_rows(g->entries);
}

std::expected<std::vector<TotpCode>, std::string> totp_codes(TotpState& state) {
  auto g = state.lock();
  if (auto why = closed_reason(g)) return fail(*why);
  const std::int64_t now = now_unix();
  // A time at or before the epoch is clamped to 0, so a clock reading of -5 gives 0 instead of
  // wrapping to a huge unsigned value.
  return totp_code_rows(g->entries, now > 0 ? static_cast<std::uint64_t>(now) : 0);
}

}  // namespace keldra
