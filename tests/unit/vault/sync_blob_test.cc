/*
 * Tests for sync blobs: their written JSON form, sealing vault content under a key, and decoding
 * it back. seal_sync_blob encrypts the vault content's JSON without browser links and wraps the
 * nonce and ciphertext, in Base64, with a device id. decode_sync_blob parses that wrapper, opens
 * the ciphertext, then parses the content, and each failure maps to Corrupt or Crypto. File names
 * and device ids for blobs are checked against fixed tables of accepted and rejected cases.
 */
#include "vault/sync_blob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codec.h"
#include "keywrap/kdf.h"

namespace keldra {
namespace {

SecretString secret(std::string_view text) { return SecretString(text); }

// A 32-byte key with every byte set to `fill`, so key_of(7) and key_of(8) give two distinct keys.
std::vector<std::uint8_t> key_of(std::uint8_t fill) { return std::vector<std::uint8_t>(32, fill); }

// Seals any plaintext with aead_seal directly, not through seal_sync_blob, so decode can be given
// blobs whose inner text is not vault content.
std::string sealed_blob(const std::vector<std::uint8_t>& key, std::string_view plaintext, std::string device = "dev") {
  auto sealed = aead_seal(key, as_bytes(plaintext));
  EXPECT_TRUE(sealed);
  return *write_sync_blob({std::move(device), base64_encode(sealed->nonce), base64_encode(sealed->ciphertext)});
}

// One live entry with a custom field, one tombstone, two groups, one favourite group and one
// browser link, so every part of VaultData has something to carry.
VaultData sample() {
  VaultData d;
  Entry live;
  live.id = "AAAAAAAAAAAAAAAA";
  live.name = secret("Bank");
  live.password = secret("hunter2");
  live.fields.push_back({secret("PIN"), secret("1234"), true});
  live.updated_at = 50;
  Entry gone;
  gone.id = "BBBBBBBBBBBBBBBB";
  gone.updated_at = 60;
  gone.deleted = true;
  d.entries.push_back(std::move(live));
  d.entries.push_back(std::move(gone));
  d.groups = {"Work", "Home"};
  d.fav_groups = {"Home"};
  d.browsers.push_back({"LLLLLLLLLLLLLLLL", secret("link-secret"), "Chrome", 9});
  return d;
}

TEST(SyncBlob, SealAndDecodeCarryEverythingButLinks) {
  const auto key = key_of(7);
  const VaultData data = sample();
  auto bytes = seal_sync_blob(key, "dev-1", data);
  ASSERT_TRUE(bytes);
  // Neither the password nor the browser link secret may appear in clear anywhere in the sealed
  // bytes.
  EXPECT_EQ(bytes->find("hunter2"), std::string::npos);
  EXPECT_EQ(bytes->find("link-secret"), std::string::npos);
  auto blob = parse_sync_blob(as_bytes(*bytes));
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->device, "dev-1");
  EXPECT_TRUE(bytes->starts_with(R"({"device":"dev-1","nonce":")"));

  // Links are not carried, so the decoded content must match the sample only after its browsers
  // are cleared.
  VaultData expected = sample();
  expected.browsers.clear();
  const std::string expected_text(write_vault_data(expected)->view());
  auto decoded = decode_sync_blob(key, as_bytes(*bytes));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(write_vault_data(*decoded)->view(), expected_text);
  // The sealed text is the vault content's own form, byte for byte.
  auto plaintext = aead_open(key, base64_decode(blob->nonce)->span(), base64_decode(blob->ct)->span());
  ASSERT_TRUE(plaintext);
  EXPECT_EQ(as_text(plaintext->span()), expected_text);

  // Every blob is sealed under a fresh nonce.
  auto again = seal_sync_blob(key, "dev-1", data);
  ASSERT_TRUE(again);
  EXPECT_NE(parse_sync_blob(as_bytes(*again))->nonce, blob->nonce);
}

TEST(SyncBlob, WrittenFormIsCompactInMemberOrder) {
  EXPECT_EQ(*write_sync_blob({"d", "bm9uY2U=", "Y3Q="}), R"({"device":"d","nonce":"bm9uY2U=","ct":"Y3Q="})");
  // A device text that is not valid UTF-8 cannot be written as JSON and is reported as Internal,
  // not as a thrown error.
  EXPECT_EQ(write_sync_blob({"\xff", "", ""}).error(), VaultError::Internal);
}

TEST(SyncBlob, DecodeFailures) {
  const auto key = key_of(7);
  const std::string good = sealed_blob(key, R"({"entries":[]})");
  const auto blob = *parse_sync_blob(as_bytes(good));
  auto with = [&](std::string nonce, std::string ct) { return *write_sync_blob({"dev", nonce, ct}); };
  std::string url_safe = blob.ct;
  for (char& c : url_safe) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  std::string unpadded = blob.nonce;  // 24 bytes: no padding to lose, so cut a whole group
  unpadded.resize(unpadded.size() - 2);
  std::string escaped = "\"\\u00" + std::string(1, "0123456789abcdef"[blob.ct[0] >> 4]) +
                        "0123456789abcdef"[blob.ct[0] & 15];
  for (const char c : blob.ct.substr(1)) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  escaped += '"';
  // A megabyte of content with one character of its ciphertext changed.
  VaultData many;
  for (int i = 0; i < 4000; ++i) {
    Entry& e = many.entries.emplace_back();
    e.id = "id" + std::to_string(i);
    e.note = secret(std::string(250, 'n'));
  }
  std::string large = *seal_sync_blob(key, "dev", many);
  ASSERT_GT(large.size(), 1u << 20);
  // The middle of a blob over a megabyte lies inside ct, and switching between 'A' and 'B' keeps
  // the text valid Base64, so only authentication can fail.
  char& changed = large[large.size() / 2];
  changed = changed == 'A' ? 'B' : 'A';

  // Each case gives the blob text, the key and the expected error, where an empty error means the
  // blob must decode.
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::uint8_t> key;
    std::optional<VaultError> error;  // nullopt: decodes
  } cases[] = {
      {"the blob", good, key, std::nullopt},
      {"array form", "[\"dev\",\"" + blob.nonce + "\",\"" + blob.ct + "\"]", key, std::nullopt},
      {"extra member, white space around",
       " {\"ct\":\"" + blob.ct + "\",\"x\":[1,{}],\"nonce\":\"" + blob.nonce + "\",\"device\":\"\"}\n", key,
       std::nullopt},
      {"ct with escapes", "{\"device\":\"dev\",\"nonce\":\"" + blob.nonce + "\",\"ct\":" + escaped + "}", key,
       std::nullopt},
      {"another vault's key", good, key_of(8), VaultError::Crypto},
      {"a megabyte's ciphertext changed", large, key, VaultError::Crypto},
      {"ciphertext changed", with(blob.nonce, base64_encode(std::vector<std::uint8_t>(40, 1))), key,
       VaultError::Crypto},
      {"not JSON", "sync", key, VaultError::Corrupt},
      {"empty file", "", key, VaultError::Corrupt},
      {"member missing", "{\"device\":\"dev\",\"nonce\":\"" + blob.nonce + "\"}", key, VaultError::Corrupt},
      {"member twice",
       "{\"device\":\"a\",\"device\":\"b\",\"nonce\":\"" + blob.nonce + "\",\"ct\":\"" + blob.ct + "\"}", key,
       VaultError::Corrupt},
      {"trailing bytes", good + "x", key, VaultError::Corrupt},
      {"array of two", "[\"dev\",\"" + blob.nonce + "\"]", key, VaultError::Corrupt},
      {"member not a text", "{\"device\":1,\"nonce\":\"" + blob.nonce + "\",\"ct\":\"" + blob.ct + "\"}", key,
       VaultError::Corrupt},
      {"URL-safe Base64", with(blob.nonce, url_safe), key,
       url_safe == blob.ct ? std::nullopt : std::optional(VaultError::Corrupt)},
      {"Base64 cut short", with(unpadded, blob.ct), key, VaultError::Corrupt},
      {"plaintext is no vault content", sealed_blob(key, R"({"groups":[]})"), key, VaultError::Corrupt},
      {"plaintext is not JSON", sealed_blob(key, "plain"), key, VaultError::Corrupt},
  };
  for (const auto& c : cases) {
    // Snapshot of the content-parse counter, so Crypto cases can prove that content failing
    // authentication never reaches the parser.
    const std::size_t parses = vault_data_parses();
    auto got = decode_sync_blob(c.key, as_bytes(c.bytes));
    if (c.error) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), *c.error) << c.what;
      // Content that does not open is never read.
      if (c.error == VaultError::Crypto) {
        EXPECT_EQ(vault_data_parses(), parses) << c.what;
      }
    } else {
      EXPECT_TRUE(got) << c.what;
    }
  }
}

// Blob names need the exact lowercase "sync-" prefix and ".dat" suffix, and anything, even
// nothing, may stand between them. Device ids are accepted from 1 to 64 characters, and the cases
// reject '/', "..", spaces, non-ASCII bytes and NUL, while random_id output must always pass.
TEST(SyncFiles, NamesAndDeviceIds) {
  EXPECT_EQ(sync_blob_name("Ab-3_x"), "sync-Ab-3_x.dat");

  const struct {
    const char* name;
    bool blob;
  } names[] = {
      {"sync-Ab-3_x.dat", true}, {"sync-.dat", true},      {"sync-a.b.dat", true},
      {"SYNC-a.dat", false},     {"sync-a.DAT", false},    {"sync-a.dat.tmp", false},
      {"sync.seed", false},      {"sync_a.dat", false},    {"xsync-a.dat", false},
      {"sync-a.datx", false},    {"", false},
  };
  for (const auto& n : names) EXPECT_EQ(is_sync_blob_name(n.name), n.blob) << n.name;

  const struct {
    std::string id;
    bool valid;
  } device_ids[] = {
      {"a", true},
      {"AZaz09-_", true},
      {std::string(64, 'x'), true},
      {*random_id(), true},
      {"", false},
      {std::string(65, 'x'), false},
      {"a/b", false},
      {"..", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& d : device_ids) EXPECT_EQ(is_valid_device_id(d.id), d.valid) << d.id;
}

}  // namespace
}  // namespace keldra
