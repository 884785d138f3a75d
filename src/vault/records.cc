#include "vault/records.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/record.h"

namespace keldra {
namespace {

using json::Error;
using json::Reader;
using json::RecordShape;
using json::first_fields;
using json::literals::operator""_key;

constexpr std::string_view kVaultDataFields[] = {"entries", "groups", "fav_groups", "browsers"};
constexpr std::string_view kEntryFields[] = {
    "id",   "name",   "username",          "password", "url",        "note",   "group",    "modified",
    "favorite", "kind", "fields", "password_modified", "autofill", "updated_at", "deleted"};
constexpr std::string_view kCustomFieldFields[] = {"label", "value", "secret"};
constexpr std::string_view kBrowserLinkFields[] = {"id", "secret", "label", "created"};

// Required fields lead each record, so the array form may stop after them.
constexpr RecordShape kVaultDataShape{"struct VaultData", kVaultDataFields, first_fields(1), 1, 4};
constexpr RecordShape kEntryShape{"struct Entry", kEntryFields, first_fields(6), 6, 15};
constexpr RecordShape kCustomFieldShape{"struct CustomField", kCustomFieldFields, first_fields(2), 2, 3};
constexpr RecordShape kBrowserLinkShape{"struct BrowserLink", kBrowserLinkFields, first_fields(4), 4, 4};

template <class T, class Parse>
std::expected<void, Error> read_records(Reader& r, std::vector<T>& out, Parse parse) {
  return json::read_list(r, [&](Reader& rr) { return parse(rr, out.emplace_back()); });
}

// Entries with custom fields mostly have one or two: room for two at once
// spares the list a regrowth (an allocation, a move and a free).
std::expected<void, Error> read_fields(Reader& r, std::vector<CustomField>& out) {
  return json::read_list(r, [&](Reader& rr) {
    if (out.capacity() == 0) out.reserve(2);
    return parse_custom_field(rr, out.emplace_back());
  });
}

std::expected<void, Error> read_names(Reader& r, std::vector<std::string>& out) {
  return json::read_list(r, [&](Reader& rr) { return rr.read(out.emplace_back()); });
}

// The writer puts every entry but the first behind this seam, its id
// first; no entry it puts out is shorter than kEntryBytes. Counting the
// seams makes room for the whole list at once, which spares it regrowths
// (each a move of every entry read so far); a text that is not the
// writer's gets no more room than its length could fill.
constexpr std::string_view kEntrySeam = "},{\"id\":";
constexpr std::size_t kEntryBytes = 128;

std::size_t entry_room(std::string_view text) {
  std::size_t seams = 0;
  for (std::size_t at = text.find(kEntrySeam); at != std::string_view::npos; at = text.find(kEntrySeam, at + 1)) {
    ++seams;
  }
  return std::min(seams, text.size() / kEntryBytes) + 1;
}

std::expected<void, Error> read_vault_data(Reader& r, VaultData& d, std::string_view text) {
  return json::read_record(r, kVaultDataShape, [&](Reader& rr, std::size_t i) -> std::expected<void, Error> {
    switch (i) {
      case 0:
        d.entries.reserve(entry_room(text));
        return read_records(rr, d.entries, parse_entry);
      case 1: return read_names(rr, d.groups);
      case 2: return read_names(rr, d.fav_groups);
      default: return read_records(rr, d.browsers, parse_browser_link);
    }
  });
}

std::atomic<std::size_t> g_parses{0};

}  // namespace

std::expected<void, Error> parse_entry(Reader& r, Entry& e) {
  return json::read_record(r, kEntryShape, [&](Reader& rr, std::size_t i) -> std::expected<void, Error> {
    switch (i) {
      case 0: return rr.read(e.id);
      case 1: return rr.read(e.name);
      case 2: return rr.read(e.username);
      case 3: return rr.read(e.password);
      case 4: return rr.read(e.url);
      case 5: return rr.read(e.note);
      case 6: return rr.read(e.group);
      case 7: return rr.read(e.modified);
      case 8: return rr.read(e.favorite);
      case 9: return rr.read(e.kind);
      case 10: return read_fields(rr, e.fields);
      case 11: return rr.read(e.password_modified);
      case 12: return rr.read(e.autofill);
      case 13: return rr.read(e.updated_at);
      default: return rr.read(e.deleted);
    }
  });
}

std::expected<void, Error> parse_custom_field(Reader& r, CustomField& f) {
  return json::read_record(r, kCustomFieldShape, [&](Reader& rr, std::size_t i) -> std::expected<void, Error> {
    switch (i) {
      case 0: return rr.read(f.label);
      case 1: return rr.read(f.value);
      default: return rr.read(f.secret);
    }
  });
}

std::expected<void, Error> parse_browser_link(Reader& r, BrowserLink& l) {
  return json::read_record(r, kBrowserLinkShape, [&](Reader& rr, std::size_t i) -> std::expected<void, Error> {
    switch (i) {
      case 0: return rr.read(l.id);
      case 1: return rr.read(l.secret);
      case 2: return rr.read(l.label);
      default: return rr.read(l.created);
    }
  });
}

std::expected<VaultData, Error> parse_vault_data(std::span<const std::uint8_t> bytes) {
  g_parses.fetch_add(1, std::memory_order_relaxed);
  Reader r(bytes);
  VaultData d;  // on failure its destructor wipes whatever was read
  if (auto st = read_vault_data(r, d, as_text(bytes)); !st) return std::unexpected(std::move(st.error()));
  if (auto st = r.finish(); !st) return std::unexpected(std::move(st.error()));
  return d;
}

std::size_t vault_data_parses() noexcept { return g_parses.load(std::memory_order_relaxed); }

// --- writing ---

namespace {

// The writers of each record, for any output: a growing text, or room of a
// measured length.

template <class W>
void put_custom_field(W& w, const CustomField& f) {
  w.begin_object();
  w.member("label"_key, f.label);
  w.member("value"_key, f.value);
  w.member("secret"_key, f.secret);
  w.end_object();
}

template <class W>
void put_fields(W& w, std::span<const CustomField> fields) {
  w.key("fields"_key);
  w.begin_array();
  for (const CustomField& f : fields) put_custom_field(w, f);
  w.end_array();
}

// The members of an entry's two JSON forms in their order, each given to
// `member` with its key: the stored form (`stored`) has them all, the
// summary no password, sync clock or tombstone flag.
template <bool stored, class Record, class Member>
void entry_members(const Record& e, Member&& member) {
  member("id"_key, e.id);
  member("name"_key, e.name);
  member("username"_key, e.username);
  if constexpr (stored) member("password"_key, e.password);
  member("url"_key, e.url);
  member("note"_key, e.note);
  member("group"_key, e.group);
  member("modified"_key, e.modified);
  member("favorite"_key, e.favorite);
  member("kind"_key, e.kind);
  member("fields"_key, std::span<const CustomField>(e.fields));
  member("password_modified"_key, e.password_modified);
  member("autofill"_key, e.autofill);
  if constexpr (stored) {
    member("updated_at"_key, e.updated_at);
    member("deleted"_key, e.deleted);
  }
}

template <bool stored, class W, class Record>
void put_entry_form(W& w, const Record& e) {
  w.begin_object();
  entry_members<stored>(e, [&w](json::Key key, const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::span<const CustomField>>) {
      put_fields(w, value);
    } else {
      w.member(key, value);
    }
  });
  w.end_object();
}

template <class W>
void put_entry(W& w, const Entry& e) {
  put_entry_form<true>(w, e);
}

template <class W>
void put_browser_link(W& w, const BrowserLink& l) {
  w.begin_object();
  w.member("id"_key, l.id);
  w.member("secret"_key, l.secret);
  w.member("label"_key, l.label);
  w.member("created"_key, l.created);
  w.end_object();
}

template <class W>
void put_names(W& w, json::Key key, const std::vector<std::string>& names) {
  w.key(key);
  w.begin_array();
  for (const std::string& n : names) w.string(n);
  w.end_array();
}

// The vault content with `links` for its browser links.
template <class W>
void put_content(W& w, const VaultData& d, std::span<const Entry> entries, std::span<const BrowserLink> links) {
  w.begin_object();
  w.key("entries"_key);
  w.begin_array();
  for (const Entry& e : entries) put_entry(w, e);
  w.end_array();
  put_names(w, "groups"_key, d.groups);
  put_names(w, "fav_groups"_key, d.fav_groups);
  w.key("browsers"_key);
  w.begin_array();
  for (const BrowserLink& l : links) put_browser_link(w, l);
  w.end_array();
  w.end_object();
}

}  // namespace

void write_custom_field(json::Writer& w, const CustomField& f) { put_custom_field(w, f); }
void write_entry_fields(json::Writer& w, std::span<const CustomField> fields) { put_fields(w, fields); }
void write_entry(json::Writer& w, const Entry& e) { put_entry(w, e); }
void write_browser_link(json::Writer& w, const BrowserLink& l) { put_browser_link(w, l); }
void write_entry_summary(json::Writer& w, const EntrySummary& s) { put_entry_form<false>(w, s); }
void write_entry_summary(json::Writer& w, const Entry& e) { put_entry_form<false>(w, e); }

void write_browser_link_summary(json::Writer& w, const BrowserLinkSummary& s) {
  w.begin_object();
  w.member("id"_key, s.id);
  w.member("label"_key, s.label);
  w.member("created"_key, s.created);
  w.end_object();
}

// --- measuring ---

namespace {

// What a text in a measured record adds: the length of its JSON string
// less the two quotes an empty one has. False for a text that is not UTF-8.
bool add_text(std::size_t& n, std::string_view s) {
  const std::size_t size = json::quoted_size(s);
  n += size - 2;
  return size != 0;
}

std::string_view text_of(const std::string& s) { return s; }
std::string_view text_of(const SecretString& s) { return s.view(); }

// The lengths of what the writers above write for records whose texts are
// all empty, numbers 0 and flags false ("false" being one character longer
// than "true"): measuring adds what varies.
struct Fixed {
  std::size_t entry;
  std::size_t field;
};

const Fixed& fixed_sizes() {
  static const Fixed fixed = [] {
    auto size_of = [](auto put) {
      SecretString text;
      json::Writer w(text);
      put(w);
      return text.size();
    };
    return Fixed{
        .entry = size_of([](json::Writer& w) { put_entry(w, Entry{}); }),
        .field = size_of([](json::Writer& w) { put_custom_field(w, CustomField{}); }),
    };
  }();
  return fixed;
}

// 0 for an entry with a text that is not UTF-8.
std::size_t entry_size(const Entry& e, const Fixed& fixed) {
  std::size_t n = fixed.entry;
  bool utf8 = true;
  entry_members<true>(e, [&](json::Key, const auto& value) {
    using Value = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<Value, std::int64_t>) {
      n += json::integer_size(value) - 1;
    } else if constexpr (std::is_same_v<Value, bool>) {
      n -= static_cast<std::size_t>(value);
    } else if constexpr (std::is_same_v<Value, std::span<const CustomField>>) {
      for (const CustomField& f : value) {
        n += fixed.field + (&f != value.data() ? 1 : 0) - f.secret;
        utf8 &= add_text(n, f.label.view());
        utf8 &= add_text(n, f.value.view());
      }
    } else {
      utf8 &= add_text(n, text_of(value));
    }
  });
  return utf8 ? n : 0;
}

// The content's length as put_content writes it: its text without the
// entries, written, and the entries' texts joined by commas, measured.
std::optional<std::size_t> content_size(const VaultData& d, std::span<const BrowserLink> links) {
  SecretString rest;
  json::Writer w(rest);
  put_content(w, d, {}, links);
  if (!w.status()) return std::nullopt;
  const Fixed& fixed = fixed_sizes();
  std::size_t n = rest.size() + (d.entries.empty() ? 0 : d.entries.size() - 1);
  for (const Entry& e : d.entries) {
    const std::size_t size = entry_size(e, fixed);
    if (size == 0) return std::nullopt;
    n += size;
  }
  return n;
}

}  // namespace

std::expected<SecretString, Error> write_vault_data(const VaultData& d, ContentForm form) {
  const auto links = form.links ? std::span<const BrowserLink>(d.browsers) : std::span<const BrowserLink>();
  // Measured first, then written straight into a buffer of that length:
  // no growth, no copy, and the whole text lies in one block for sealing.
  const auto size = content_size(d, links);
  if (!size) {
    Error e;
    e.kind = json::ErrorKind::Utf8;
    return std::unexpected(std::move(e));
  }
  SecretString out;
  out.reserve(*size + form.spare);
  {
    json::FixedText text({out.extend(*size), *size});
    json::FixedWriter w(text);
    put_content(w, d, d.entries, links);
    if (w.status() && text.whole()) return out;
  }
  // Not the measured length, which would be a fault of measuring: written
  // again the plain way.
  out.clear();
  json::Writer w(out);
  put_content(w, d, d.entries, links);
  if (auto st = w.status(); !st) return std::unexpected(std::move(st.error()));
  return out;
}

SecretString entry_json(const Entry& entry) {
  SecretString out;
  json::Writer w(out);
  write_entry(w, entry);
  if (!w.status()) return SecretString{};
  return out;
}

// --- dropping ---

namespace {

// Released without wiping: ids, kinds and group-list names hold nothing secret.
void release(std::string& s) noexcept { std::string().swap(s); }

}  // namespace

void drop_secret_string(SecretString& s) noexcept {
  // Move-assigning wipes the whole old capacity before the block is freed.
  s = SecretString{};
}

void drop_custom_field(CustomField& f) noexcept {
  drop_secret_string(f.label);
  drop_secret_string(f.value);
}

void drop_custom_field_slice(std::span<CustomField> fields) noexcept {
  for (CustomField& f : fields) drop_custom_field(f);
}

void drop_browser_link(BrowserLink& l) noexcept {
  drop_secret_string(l.secret);
  release(l.id);
  release(l.label);
}

void drop_browser_link_slice(std::span<BrowserLink> links) noexcept {
  for (BrowserLink& l : links) drop_browser_link(l);
}

void drop_entry(Entry& e) noexcept {
  drop_secret_string(e.name);
  drop_secret_string(e.username);
  drop_secret_string(e.password);
  drop_secret_string(e.url);
  drop_secret_string(e.note);
  drop_secret_string(e.group);
  release(e.id);
  release(e.kind);
  drop_custom_field_slice(e.fields);
  std::vector<CustomField>().swap(e.fields);
  e.match_host = MatchHost{};
}

void drop_entry_summary(EntrySummary& s) noexcept {
  drop_secret_string(s.name);
  drop_secret_string(s.username);
  drop_secret_string(s.url);
  drop_secret_string(s.note);
  drop_secret_string(s.group);
  release(s.id);
  release(s.kind);
  drop_custom_field_slice(s.fields);
  std::vector<CustomField>().swap(s.fields);
}

void drop_vault_data(VaultData& d) noexcept {
  for (Entry& e : d.entries) drop_entry(e);
  drop_browser_link_slice(d.browsers);
  std::vector<Entry>().swap(d.entries);
  std::vector<std::string>().swap(d.groups);
  std::vector<std::string>().swap(d.fav_groups);
  std::vector<BrowserLink>().swap(d.browsers);
}

}  // namespace keldra
