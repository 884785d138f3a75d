#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json/error.h"
#include "vault/error.h"
#include "vault/records.h"

namespace keldra {

// The files of a sync folder: the seed every new device joins from, and one
// blob per device named after its id.
inline constexpr std::string_view kSyncSeedName = "sync.seed";
inline constexpr std::string_view kSyncBlobPrefix = "sync-";
inline constexpr std::string_view kSyncBlobSuffix = ".dat";

// "sync-" + device id + ".dat".
std::string sync_blob_name(std::string_view device_id);

// A file name that holds some device's blob: "sync-" … ".dat", exact case.
bool is_sync_blob_name(std::string_view name);

// 1 to 64 characters, each an ASCII letter, digit, "-" or "_": the id names
// a file, so nothing else may reach the path.
bool is_valid_device_id(std::string_view id);

// One device's blob file: its id, and the vault content sealed under the
// shared data key. The Base64 texts are kept as read.
struct SyncBlob {
  std::string device;
  std::string nonce;  // standard Base64 of the 24-byte nonce
  std::string ct;     // standard Base64 of ciphertext and tag
};

// Object with the three members (others ignored, none twice) or an array of
// the three in member order; nothing but white space after it.
std::expected<SyncBlob, json::Error> parse_sync_blob(std::span<const std::uint8_t> bytes);

// Compact JSON: {"device":…,"nonce":…,"ct":…}. Internal when a text is not
// UTF-8.
std::expected<std::string, VaultError> write_sync_blob(const SyncBlob& blob);

// The blob a device writes: the entries (tombstones included), groups and
// favourite groups of `data` with an empty browser-link list, sealed under
// the data key with a fresh nonce, as blob-file bytes. Internal when the
// content cannot be written, Crypto when sealing fails. The plaintext is
// wiped before the call returns.
std::expected<std::string, VaultError> seal_sync_blob(std::span<const std::uint8_t> key, std::string_view device_id,
                                                      const VaultData& data);

// Opens a blob file's bytes. Corrupt when they are no blob, a Base64 text
// does not decode or the plaintext is no vault content; Crypto when they do
// not open under `key`.
std::expected<VaultData, VaultError> decode_sync_blob(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> bytes);

}  // namespace keldra
