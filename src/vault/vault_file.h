#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/secret.h"
#include "json/error.h"
#include "keywrap/kdf.h"
#include "keywrap/wrap.h"
#include "vault/error.h"
#include "vault/records.h"

namespace keldra {

// Read caps: every vault-related file, and CSV imports.
inline constexpr std::uint64_t kVaultReadLimit = kFileReadLimit;
inline constexpr std::uint64_t kCsvReadLimit = 10u * 1024 * 1024;

// The vault file as written: Base64 texts are kept as they stand, since the
// readers check structure only.
struct VaultFileV2 {
  std::uint32_t version = 2;
  std::string level;
  std::uint32_t kdf_mem_kib = 0;
  std::uint32_t kdf_iterations = 0;
  std::uint32_t kdf_parallelism = 0;
  std::string pw_salt;
  std::string pw_nonce;
  std::string pw_wrap;
  std::string rec_salt;   // the three rec_ texts are empty without a recovery key
  std::string rec_nonce;
  std::string rec_wrap;
  std::string data_nonce;
  std::string data_ct;
};

// The older format, read only: the content sealed directly under the key
// derived from the master password.
struct VaultFileV1 {
  std::string level;
  std::uint32_t kdf_mem_kib = 0;
  std::uint32_t kdf_iterations = 0;
  std::uint32_t kdf_parallelism = 0;
  std::string salt;
  std::string nonce;
  std::string ciphertext;
};

// The first look at any candidate file.
struct Peek {
  std::uint32_t version = 0;
};

// The open vault. `key` is declared last so that it is destroyed (and wiped)
// first when an Unlocked is dropped; the records of `data` wipe themselves.
struct Unlocked {
  std::string level;
  KdfParams kdf;
  WrappedKey pw;
  std::optional<WrappedKey> rec;
  VaultData data;
  SecretBytes key;  // the 32-byte data key
};

// Lets go of an open vault early, leaving it empty: the key is wiped first,
// then the content with its records' own wiping.
void drop_unlocked(Unlocked& vault) noexcept;

// "normal", the level of a file that names none.
std::string default_level();

// The capped read of the base layer in the vault's terms: Internal for a
// missing, unreadable or non-regular file, Corrupt for one over `limit`.
VaultError vault_error_from_read(ReadError e) noexcept;
// With `seen`, as read_limited tells it.
std::expected<SecretBytes, VaultError> vault_read_limited(const std::filesystem::path& path, std::uint64_t limit,
                                                          KnownFile* seen = nullptr);

// The readers: one JSON object, keys in any order, unknown keys skipped, a
// known key twice refused. Structure only: no Base64 or bounds are checked.
std::expected<std::uint32_t, VaultError> parse_peek(std::span<const std::uint8_t> bytes);
std::expected<VaultFileV2, json::Error> parse_vault_file_v2(std::span<const std::uint8_t> bytes);
std::expected<VaultFileV1, json::Error> parse_vault_file_v1(std::span<const std::uint8_t> bytes);

// A structurally valid file of version 1 or 2. No password involved.
bool is_vault_file(std::span<const std::uint8_t> bytes);

// Seals `vault.data` under its data key and replaces the vault file at
// `path` with the pretty version-2 text, durably (temp file beside it,
// fsync, rename, folder fsync). A link at `path` stays and its file is
// replaced. With `known` (the file last read or saved there, when there is
// one), a file another program put there is kept aside, and `known` is set
// to the new file. Internal for serialisation and file failures, TooLarge
// for a text over kVaultReadLimit, which no unlock would read; Crypto when
// sealing fails. The old file stays whole on every failure.
std::expected<void, VaultError> save_vault(const std::filesystem::path& path, const Unlocked& vault,
                                           std::optional<KnownFile>* known = nullptr);
// save_vault for a copy of the vault in a folder others write (the sync
// folder's seed): a link at `path` is replaced like any file.
std::expected<void, VaultError> save_vault_copy(const std::filesystem::path& path, const Unlocked& vault);

// Opens a parsed version-2 file with its (already unwrapped) data key, which
// the call takes over: kept in the result, wiped on failure. Corrupt for
// Base64 or content that does not read, WrongPassword for content that does
// not open under the key.
std::expected<Unlocked, VaultError> open_v2(const VaultFileV2& file, SecretBytes key);

// A version-2 file on its way to being opened, for unlocking: read once,
// its ciphertext left where it stands in the file's bytes, to be decoded,
// opened and read there once the key is known.
class PendingV2 {
 public:
  PendingV2() = default;
  PendingV2(const PendingV2&) = delete;
  PendingV2& operator=(const PendingV2&) = delete;

  // Takes over the whole file and reads it as parse_vault_file_v2 does;
  // Corrupt when it does not read or its version is not 2. Once only.
  std::expected<void, VaultError> read(SecretBytes bytes);
  // The file as read, until it is opened.
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_.span(); }
  // Every field as read, but data_ct, which stays empty.
  const VaultFileV2& file() const noexcept { return file_; }
  // open_v2 of the file read, with the same results; the ciphertext is
  // decoded and opened where it stands. Once only.
  std::expected<Unlocked, VaultError> open(SecretBytes key);

 private:
  SecretBytes bytes_;
  VaultFileV2 file_;
  std::size_t ct_at_ = 0;     // where data_ct's value begins in bytes_
  std::string ct_scratch_;    // data_ct unescaped, when its text holds escapes
  std::string_view ct_text_;  // data_ct's content: in bytes_ or ct_scratch_
};

// Answered without unlocking, from any version and from files whose other
// keys are damaged: the stored level text ("normal" when it cannot be
// read), and whether a non-empty recovery wrap is stored.
std::string read_level(const std::filesystem::path& path);
bool file_has_recovery(const std::filesystem::path& path);

}  // namespace keldra
