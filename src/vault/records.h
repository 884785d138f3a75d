#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/secret.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace keldra {

// The records of an open vault. Every text that can hold something of the
// user's (entry texts, custom fields, link secrets) is a SecretString and is
// wiped wherever the record dies; ids, kinds and group-list names are plain.
// Fields are in declaration order, which is their JSON key order.

struct CustomField {
  SecretString label;
  SecretString value;
  bool secret = false;  // the page masks the value; nothing else differs
};

// The host the browser bridge matches an entry by, derived from its url
// (url_host, vault/links.h) the first time a lookup needs it. Never written
// or read with the entry: copies and moves carry it along with the url it
// came from, and an entry made anew starts without it.
struct MatchHost {
  SecretString text;
  bool known = false;
};

struct Entry {
  std::string id;  // 12 random bytes, URL-safe Base64 without padding
  SecretString name;
  SecretString username;
  SecretString password;
  SecretString url;
  SecretString note;
  SecretString group;  // empty: in no group
  std::int64_t modified = 0;
  bool favorite = false;
  std::string kind;  // "login" or "note", stored as given
  std::vector<CustomField> fields;
  std::int64_t password_modified = 0;
  bool autofill = false;
  std::int64_t updated_at = 0;  // the sync clock
  bool deleted = false;         // tombstone
  MatchHost match_host;         // derived, not part of the JSON form
};

struct BrowserLink {
  std::string id;
  SecretString secret;
  std::string label;
  std::int64_t created = 0;
};

struct VaultData {
  std::vector<Entry> entries;
  std::vector<std::string> groups;
  std::vector<std::string> fav_groups;
  std::vector<BrowserLink> browsers;
};

// An entry as the page's list and the browser bridge receive it: no password,
// no sync clock, no tombstone flag. Written, never read.
struct EntrySummary {
  std::string id;
  SecretString name;
  SecretString username;
  SecretString url;
  SecretString note;
  SecretString group;
  std::int64_t modified = 0;
  bool favorite = false;
  std::string kind;
  std::vector<CustomField> fields;
  std::int64_t password_modified = 0;
  bool autofill = false;
};

// A paired browser without its secret. Written, never read.
struct BrowserLinkSummary {
  std::string id;
  std::string label;
  std::int64_t created = 0;
};

// --- Reading ---

// The decrypted content of a vault: exactly one record, object or array form,
// with only white space around it. Fails as a whole; what was read before the
// failure is wiped.
std::expected<VaultData, json::Error> parse_vault_data(std::span<const std::uint8_t> bytes);

// How many times parse_vault_data has begun, in this process: lets a test
// tell that content refused before parsing was never read.
std::size_t vault_data_parses() noexcept;

// One element of a list inside the vault content.
std::expected<void, json::Error> parse_entry(json::Reader& r, Entry& out);
std::expected<void, json::Error> parse_custom_field(json::Reader& r, CustomField& out);
std::expected<void, json::Error> parse_browser_link(json::Reader& r, BrowserLink& out);

// --- Writing: compact JSON, every field always present, in declaration order ---

// How the whole vault content is written.
struct ContentForm {
  bool links = true;      // false: the browser-link list written empty, as a sync blob holds it
  std::size_t spare = 0;  // room kept past the text, which the caller can extend it into without a copy
};

// The whole vault content, measured first, then written straight into a
// buffer of its length. Fails only on a text that is not UTF-8.
std::expected<SecretString, json::Error> write_vault_data(const VaultData& data, ContentForm form = {});

// Each appends one value to `w`; a failure shows in w.status().
void write_entry(json::Writer& w, const Entry& entry);
void write_custom_field(json::Writer& w, const CustomField& field);
void write_browser_link(json::Writer& w, const BrowserLink& link);
// The "fields" member, key and array.
void write_entry_fields(json::Writer& w, std::span<const CustomField> fields);
void write_entry_summary(json::Writer& w, const EntrySummary& summary);
// The summary of a live entry, written straight from it: the same text as
// write_entry_summary of entry_summary(entry), without the copy.
void write_entry_summary(json::Writer& w, const Entry& entry);
void write_browser_link_summary(json::Writer& w, const BrowserLinkSummary& summary);

// The entry exactly as it stands in the vault content, or the empty text when
// it cannot be written. Sync compares these bytes to break ties.
SecretString entry_json(const Entry& entry);

// --- Dropping: wipe the secret texts, release the buffers ---
// Destroying a record wipes it as well; these let a holder let go early and
// leave the record empty.

void drop_secret_string(SecretString& s) noexcept;
void drop_custom_field(CustomField& field) noexcept;
// Drops every element; the list's own buffer stays with its owner.
void drop_custom_field_slice(std::span<CustomField> fields) noexcept;
void drop_browser_link(BrowserLink& link) noexcept;
void drop_browser_link_slice(std::span<BrowserLink> links) noexcept;
void drop_entry(Entry& entry) noexcept;
void drop_entry_summary(EntrySummary& summary) noexcept;
void drop_vault_data(VaultData& data) noexcept;

}  // namespace keldra
