#include "vault/sync_blob.h"

#include <algorithm>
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

// Reads a blob file's record, its third member through `read_ct`.
template <class ReadCt>
std::expected<SyncBlob, json::Error> read_blob(std::span<const std::uint8_t> bytes, ReadCt read_ct) {
  json::Reader r(bytes);
  SyncBlob blob;
  auto st = json::read_record(r, kSyncBlobShape, [&](json::Reader& rr, std::size_t i) {
    switch (i) {
      case 0: return rr.read(blob.device);
      case 1: return rr.read(blob.nonce);
      default: return read_ct(rr, blob);
    }
  });
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
  return blob;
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
  return read_blob(bytes, [](json::Reader& r, SyncBlob& blob) { return r.read(blob.ct); });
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
  // Written straight into its buffer and sealed there: the plaintext is
  // gone once sealed, and the buffer is wiped when it goes.
  auto content = write_vault_data(data, {.links = false, .spare = kTagBytes});
  if (!content) return std::unexpected(VaultError::Internal);
  content->extend(kTagBytes);
  const std::span<std::uint8_t> sealed(reinterpret_cast<std::uint8_t*>(content->data()), content->size());
  const auto nonce = aead_seal_in_place(key, sealed);
  if (!nonce) return std::unexpected(VaultError::Crypto);
  // The blob written with an empty ct ends in its quotes and the closing
  // brace: the ciphertext's Base64 goes between the quotes.
  auto framed = write_sync_blob(SyncBlob{std::string(device_id), base64_encode(*nonce), {}});
  if (!framed) return std::unexpected(framed.error());
  constexpr std::size_t kEnd = 2;  // "}
  const std::size_t length = framed->size() + base64_length(sealed.size());
  std::string out;
  out.resize_and_overwrite(length, [&](char* p, std::size_t) {
    p = std::copy(framed->begin(), framed->end() - kEnd, p);
    p = base64_encode_to(sealed, p);
    std::copy(framed->end() - kEnd, framed->end(), p);
    return length;
  });
  return out;
}

std::expected<VaultData, VaultError> decode_sync_blob(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> bytes) {
  // The ciphertext's text is read where it stands, not copied.
  std::string scratch;
  std::string_view ct;
  auto blob = read_blob(bytes, [&](json::Reader& r, SyncBlob&) -> std::expected<void, json::Error> {
    auto text = r.read_string_view(scratch);
    if (!text) return std::unexpected(std::move(text.error()));
    ct = *text;
    return {};
  });
  if (!blob) return std::unexpected(VaultError::Corrupt);
  auto nonce = base64_decode(blob->nonce);
  if (!nonce) return std::unexpected(VaultError::Corrupt);
  auto sealed = base64_decode(ct);
  if (!sealed) return std::unexpected(VaultError::Corrupt);
  // The tag is checked before a byte is deciphered, and only authentic
  // content is read; the plaintext wipes itself when it goes.
  auto plaintext = aead_open_in_place(key, nonce->span(), sealed->span());
  if (!plaintext) return std::unexpected(VaultError::Crypto);
  auto data = parse_vault_data(*plaintext);
  if (!data) return std::unexpected(VaultError::Corrupt);
  return std::move(*data);
}

}  // namespace keldra
