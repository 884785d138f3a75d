#include "vault/sync_blob.h"

#include <string>
#include <utility>
#include <vector>

#include "base/codec.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "keywrap/kdf.h"

namespace keldra {
namespace {

constexpr std::string_view kSyncBlobFields[] = {"device", "nonce", "ct"};
constexpr json::RecordShape kSyncBlobShape{"struct SyncBlob", kSyncBlobFields, json::first_fields(3), 3, 3};

bool device_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void write_names(json::Writer& w, std::string_view key, const std::vector<std::string>& names) {
  w.key(key);
  w.begin_array();
  for (const std::string& n : names) w.string(n);
  w.end_array();
}

// The vault content as write_vault_data would write a copy of `data` whose
// browser-link list was emptied, without copying any entry.
std::expected<SecretString, VaultError> write_blob_plaintext(const VaultData& data) {
  SecretString out;
  out.reserve(64 + data.entries.size() * 320);  // growing copies and wipes the whole text
  json::Writer w(out);
  w.begin_object();
  w.key("entries");
  w.begin_array();
  for (const Entry& e : data.entries) write_entry(w, e);
  w.end_array();
  write_names(w, "groups", data.groups);
  write_names(w, "fav_groups", data.fav_groups);
  w.key("browsers");
  w.begin_array();
  w.end_array();
  w.end_object();
  if (!w.status()) return std::unexpected(VaultError::Internal);
  return out;
}

}  // namespace

std::string sync_blob_name(std::string_view device_id) {
  std::string name;
  name.reserve(kSyncBlobPrefix.size() + device_id.size() + kSyncBlobSuffix.size());
  name.append(kSyncBlobPrefix).append(device_id).append(kSyncBlobSuffix);
  return name;
}

bool is_sync_blob_name(std::string_view name) {
  return name.starts_with(kSyncBlobPrefix) && name.ends_with(kSyncBlobSuffix);
}

bool is_valid_device_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!device_id_char(c)) return false;
  }
  return true;
}

std::expected<SyncBlob, json::Error> parse_sync_blob(std::span<const std::uint8_t> bytes) {
  json::Reader r(bytes);
  SyncBlob blob;
  auto st = json::read_record(r, kSyncBlobShape, [&](json::Reader& rr, std::size_t i) {
    switch (i) {
      case 0: return rr.read(blob.device);
      case 1: return rr.read(blob.nonce);
      default: return rr.read(blob.ct);
    }
  });
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
  return blob;
}

std::expected<std::string, VaultError> write_sync_blob(const SyncBlob& blob) {
  std::string out;
  out.reserve(40 + blob.device.size() + blob.nonce.size() + blob.ct.size());
  json::PlainWriter w(out);
  w.begin_object();
  w.member("device", blob.device);
  w.member("nonce", blob.nonce);
  w.member("ct", blob.ct);
  w.end_object();
  if (!w.status()) return std::unexpected(VaultError::Internal);
  return out;
}

std::expected<std::string, VaultError> seal_sync_blob(std::span<const std::uint8_t> key, std::string_view device_id,
                                                      const VaultData& data) {
  std::expected<Sealed, CryptoError> sealed = std::unexpected(CryptoError::Encrypt);
  {
    auto plaintext = write_blob_plaintext(data);
    if (!plaintext) return std::unexpected(plaintext.error());
    sealed = aead_seal(key, plaintext->bytes());
  }  // the plaintext is wiped here, before anything else is built
  if (!sealed) return std::unexpected(VaultError::Crypto);
  SyncBlob blob{std::string(device_id), base64_encode(sealed->nonce), base64_encode(sealed->ciphertext)};
  return write_sync_blob(blob);
}

std::expected<VaultData, VaultError> decode_sync_blob(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> bytes) {
  auto blob = parse_sync_blob(bytes);
  if (!blob) return std::unexpected(VaultError::Corrupt);
  auto nonce = base64_decode(blob->nonce);
  if (!nonce) return std::unexpected(VaultError::Corrupt);
  auto ct = base64_decode(blob->ct);
  if (!ct) return std::unexpected(VaultError::Corrupt);
  auto plaintext = aead_open(key, nonce->span(), ct->span());
  if (!plaintext) return std::unexpected(VaultError::Crypto);
  auto data = parse_vault_data(plaintext->span());  // the plaintext wipes itself when it goes
  if (!data) return std::unexpected(VaultError::Corrupt);
  return std::move(*data);
}

}  // namespace keldra
