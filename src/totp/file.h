#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/secret.h"
#include "totp/entry.h"
#include "totp/error.h"
#include "totp/record.h"

namespace keldra {

inline constexpr std::string_view kTotpFileName = "totp.keldra";
// Reads stop here, and saves refuse a file that would not read back.
inline constexpr std::uint64_t kTotpFileLimit = kFileReadLimit;

// "totp.keldra" in the application data folder; "e.internal" when the
// folder is unknown (empty). Never moved with a custom vault location.
std::expected<std::filesystem::path, std::string> totp_path(const std::filesystem::path& data_dir);

// The file as written: byte fields hold their Base64 text as found. The
// recovery fields are empty when the store has no recovery key.
struct TotpFileV2 {
  std::uint32_t version = 2;
  std::uint32_t kdf_mem_kib = 0;
  std::uint32_t kdf_iterations = 0;
  std::uint32_t kdf_parallelism = 0;
  std::string pw_salt;
  std::string pw_nonce;
  std::string pw_wrap;
  std::string rec_salt;
  std::string rec_nonce;
  std::string rec_wrap;
  std::string data_nonce;
  std::string data_ct;
};

// The first version, only read: the payload sealed directly under the
// Argon2id key of the master password.
struct TotpFileV1 {
  std::uint32_t kdf_mem_kib = 0;
  std::uint32_t kdf_iterations = 0;
  std::uint32_t kdf_parallelism = 0;
  std::string salt;
  std::string nonce;
  std::string ciphertext;
};

// The sealed payload.
struct TotpData {
  std::vector<TotpEntry> entries;
};

// The top-level "version" of either file version; TotpCorrupt when the bytes
// are not one JSON value carrying a valid one.
std::expected<std::uint32_t, TotpError> read_totp_version(std::span<const std::uint8_t> bytes);

// Strict readers of the whole buffer; every failure is TotpCorrupt.
std::expected<TotpFileV2, TotpError> deserialize_totp_file_v2(std::span<const std::uint8_t> bytes);
std::expected<TotpFileV1, TotpError> deserialize_totp_file_v1(std::span<const std::uint8_t> bytes);
std::expected<TotpData, TotpError> deserialize_totp_data(std::span<const std::uint8_t> bytes);

// Writers: the payload as compact JSON (a wiping buffer: it holds the
// secrets), the file as fourteen lines of two-space indented JSON without a
// final line feed. Io when a text is not UTF-8.
std::expected<SecretString, TotpError> serialize_totp_data(const std::vector<TotpEntry>& entries);
std::expected<std::string, TotpError> serialize_totp_file_v2(const TotpFileV2& file);

// Seals the entries under the store's data key and replaces `target`
// atomically and durably (totp.keldra.tmp beside it, 0600, fsync, rename,
// folder fsync). A link at `target` stays and its file is replaced. With
// `known` (the file last read or saved there, when there is one), a file
// another program put there is kept aside, and `known` is set to the new
// file. Io for a write failure or a file over kTotpFileLimit, Crypto when
// sealing fails. The file is untouched on failure.
std::expected<void, TotpError> save_totp_file(const std::filesystem::path& target, const TotpUnlocked& store,
                                              std::optional<KnownFile>* known = nullptr);

// The unlocked store of a read file, given its unwrapped data key (wiped on
// failure). TotpCorrupt for any field that does not decode or a payload that
// does not open or parse.
std::expected<TotpUnlocked, TotpError> open_totp_file(const TotpFileV2& file, SecretBytes data_key);

}  // namespace keldra
