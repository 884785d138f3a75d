#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/secret.h"
#include "totp/entry.h"
#include "totp/record.h"

namespace keldra {

// The operations of the authenticator store. `data_dir` is the application
// data folder, where "totp.keldra" lives; an empty one means it could not be
// located and gives "e.internal". Failures are the error-code texts of
// totp_error_code. Passwords and recovery keys are taken by value and wiped
// when the call returns, whatever the outcome.
//
// Locking: create_totp, unlock_totp and unlock_totp_recovery derive keys
// without the state's mutex and take it only to put the new record in
// place; the operations on the open store hold it throughout. Both kinds
// hold the store's file lock from the first look at the file to the end.

// Creates a new store (costs kTotpDefaultCost). With `with_recovery`, also
// wraps the data key under a fresh recovery key and returns it
// ("ABCD-EFGH-…", 39 characters).
std::expected<std::optional<SecretString>, std::string> create_totp(const std::filesystem::path& data_dir,
                                                                    TotpState& state, SecretString master_password,
                                                                    bool with_recovery);

// Opens the store; a version-1 file is migrated to version 2 (same costs,
// no recovery key) before it is put in place.
std::expected<void, std::string> unlock_totp(const std::filesystem::path& data_dir, TotpState& state,
                                             SecretString master_password);

// Wipes every entry secret and empties the state, poisoned or not.
void lock_totp(TotpState& state);

// Whether anything (a file, a folder, a link to either) is at the store path.
std::expected<bool, std::string> totp_exists(const std::filesystem::path& data_dir);

bool totp_is_unlocked(TotpState& state);
bool has_totp_recovery(TotpState& state);

// Whether the file on disk has a recovery wrap; false when it cannot be read.
std::expected<bool, std::string> totp_has_recovery(const std::filesystem::path& data_dir);

// Replaces (or adds) the recovery wrap; returns the new key.
std::expected<SecretString, std::string> setup_totp_recovery(const std::filesystem::path& data_dir,
                                                             TotpState& state);
std::expected<void, std::string> remove_totp_recovery(const std::filesystem::path& data_dir, TotpState& state);

// Opens a version-2 store with its recovery key, typed in any case, with or
// without hyphens and spaces.
std::expected<void, std::string> unlock_totp_recovery(const std::filesystem::path& data_dir, TotpState& state,
                                                      SecretString recovery_key);

// New password wrap at the store's own cost, without asking the current one.
std::expected<void, std::string> reset_totp_master_password(const std::filesystem::path& data_dir,
                                                            TotpState& state, SecretString new_password);
std::expected<void, std::string> change_totp_master_password(const std::filesystem::path& data_dir,
                                                             TotpState& state, SecretString current_password,
                                                             SecretString new_password);

// Adds an entry: the secret normalised, upper-cased and checked to decode
// to at least one byte, digits clamped to 6..8, period to 5..300 (0: 30), a
// fresh 16-character id. Returns the id.
std::expected<std::string, std::string> add_totp(const std::filesystem::path& data_dir, TotpState& state,
                                                 TotpInput input);
std::expected<void, std::string> delete_totp(const std::filesystem::path& data_dir, TotpState& state,
                                             std::string_view id);
std::expected<std::vector<TotpListItem>, std::string> list_totp(TotpState& state);
// The codes at the clock's current second.
std::expected<std::vector<TotpCode>, std::string> totp_codes(TotpState& state);

}  // namespace keldra
