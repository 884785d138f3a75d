#include "vault/records.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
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

// Long entry lists are read on two threads: a helper reads the second half
// while this thread reads the first. The halves meet at a seam the writer
// puts between two entries, whose id it writes first; the seam is taken
// only when this thread, reading on, ends an entry exactly there, which no
// other place can fake (a quote inside a text is escaped). Any other
// outcome leaves this thread to read on alone, so the result, an error
// included, is always what reading alone gives.
constexpr std::string_view kEntrySeam = "},{\"id\":";
constexpr std::size_t kSplitBytes = 256 * 1024;  // below this a thread costs more than it saves

constexpr std::size_t kNoSeam = std::string_view::npos;

// Where in `text` the helper takes over: the seam nearest past the middle of
// what follows `from`, as the offset of its closing brace; else kNoSeam.
std::size_t find_seam(std::span<const std::uint8_t> text, std::size_t from) {
  if (text.size() - from < kSplitBytes) return kNoSeam;
  return as_text(text).find(kEntrySeam, from + (text.size() - from) / 2);
}

// What the helper read: the entries from the seam on, and where the list
// closed (nothing when it met an error).
struct Tail {
  std::vector<Entry> entries;
  std::optional<std::size_t> end;
};

// The helper keeps what it reads on its own stack until it is done: a list
// grown in place in `tail` would share cache lines with this thread's busy
// locals beside it, which slows both.
void read_tail(std::span<const std::uint8_t> text, std::size_t from, std::size_t depth, Tail& tail) {
  Reader h(text.subspan(from), Reader::InArray{depth});
  std::vector<Entry> entries;
  for (;;) {
    const auto more = h.next_element();
    if (!more) return;
    if (!*more) break;
    if (!parse_entry(h, entries.emplace_back())) return;
  }
  tail.entries = std::move(entries);
  tail.end = from + h.offset();
}

std::expected<void, Error> read_entries(Reader& r, std::span<const std::uint8_t> text, std::vector<Entry>& out) {
  if (auto b = r.begin_array(); !b) return b;
  std::size_t seam = find_seam(text, r.offset());
  Tail tail;  // outlives the helper, which writes it
  std::jthread helper;
  if (seam != kNoSeam) {
    try {
      helper = std::jthread(read_tail, text, seam + 2, r.depth(), std::ref(tail));
    } catch (const std::system_error&) {
      seam = kNoSeam;
    }
  }
  for (;;) {
    const auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto e = parse_entry(r, out.emplace_back()); !e) return e;
    if (seam == kNoSeam || r.offset() != seam + 1) continue;
    helper.join();
    seam = kNoSeam;
    if (!tail.end) continue;  // it met an error: read on to meet it here
    out.reserve(out.size() + tail.entries.size());
    for (Entry& e : tail.entries) out.push_back(std::move(e));
    r.take_rest_of_array(*tail.end);
    return {};
  }
}

std::expected<void, Error> read_vault_data(Reader& r, std::span<const std::uint8_t> text, VaultData& d) {
  return json::read_record(r, kVaultDataShape, [&](Reader& rr, std::size_t i) -> std::expected<void, Error> {
    switch (i) {
      case 0: return read_entries(rr, text, d.entries);
      case 1: return read_names(rr, d.groups);
      case 2: return read_names(rr, d.fav_groups);
      default: return read_records(rr, d.browsers, parse_browser_link);
    }
  });
}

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
  Reader r(bytes);
  VaultData d;  // on failure its destructor wipes whatever was read
  if (auto st = read_vault_data(r, bytes, d); !st) return std::unexpected(std::move(st.error()));
  if (auto st = r.finish(); !st) return std::unexpected(std::move(st.error()));
  return d;
}

// --- writing ---

void write_custom_field(json::Writer& w, const CustomField& f) {
  w.begin_object();
  w.member("label"_key, f.label);
  w.member("value"_key, f.value);
  w.member("secret"_key, f.secret);
  w.end_object();
}

void write_entry_fields(json::Writer& w, std::span<const CustomField> fields) {
  w.key("fields"_key);
  w.begin_array();
  for (const CustomField& f : fields) write_custom_field(w, f);
  w.end_array();
}

void write_entry(json::Writer& w, const Entry& e) {
  w.begin_object();
  w.member("id"_key, e.id);
  w.member("name"_key, e.name);
  w.member("username"_key, e.username);
  w.member("password"_key, e.password);
  w.member("url"_key, e.url);
  w.member("note"_key, e.note);
  w.member("group"_key, e.group);
  w.member("modified"_key, e.modified);
  w.member("favorite"_key, e.favorite);
  w.member("kind"_key, e.kind);
  write_entry_fields(w, e.fields);
  w.member("password_modified"_key, e.password_modified);
  w.member("autofill"_key, e.autofill);
  w.member("updated_at"_key, e.updated_at);
  w.member("deleted"_key, e.deleted);
  w.end_object();
}

void write_browser_link(json::Writer& w, const BrowserLink& l) {
  w.begin_object();
  w.member("id"_key, l.id);
  w.member("secret"_key, l.secret);
  w.member("label"_key, l.label);
  w.member("created"_key, l.created);
  w.end_object();
}

namespace {

// An entry's summary members, which an Entry and an EntrySummary both have.
template <class Record>
void write_summary(json::Writer& w, const Record& s) {
  w.begin_object();
  w.member("id"_key, s.id);
  w.member("name"_key, s.name);
  w.member("username"_key, s.username);
  w.member("url"_key, s.url);
  w.member("note"_key, s.note);
  w.member("group"_key, s.group);
  w.member("modified"_key, s.modified);
  w.member("favorite"_key, s.favorite);
  w.member("kind"_key, s.kind);
  write_entry_fields(w, s.fields);
  w.member("password_modified"_key, s.password_modified);
  w.member("autofill"_key, s.autofill);
  w.end_object();
}

}  // namespace

void write_entry_summary(json::Writer& w, const EntrySummary& s) { write_summary(w, s); }
void write_entry_summary(json::Writer& w, const Entry& e) { write_summary(w, e); }

void write_browser_link_summary(json::Writer& w, const BrowserLinkSummary& s) {
  w.begin_object();
  w.member("id"_key, s.id);
  w.member("label"_key, s.label);
  w.member("created"_key, s.created);
  w.end_object();
}

namespace {

void write_names(json::Writer& w, json::Key key, const std::vector<std::string>& names) {
  w.key(key);
  w.begin_array();
  for (const std::string& n : names) w.string(n);
  w.end_array();
}

// Room for the text of an entry: its texts plus the keys and punctuation, so
// the buffer rarely grows (each growth copies and wipes the old block).
std::size_t entry_size_hint(const Entry& e) {
  std::size_t n = 256 + e.id.size() + e.name.size() + e.username.size() + e.password.size() + e.url.size() +
                  e.note.size() + e.group.size() + e.kind.size();
  for (const CustomField& f : e.fields) n += 40 + f.label.size() + f.value.size();
  return n;
}

// Long lists of entries are written on two threads: a helper writes the
// second half into a text of its own, which then follows the first half as
// it stands. The bytes are those of writing alone.
std::expected<void, Error> write_entries(json::Writer& w, std::span<const Entry> entries, std::size_t size_hint) {
  const std::size_t half = size_hint < kSplitBytes ? entries.size() : entries.size() / 2;
  SecretString tail;  // outlives the helper, which writes it
  std::expected<void, Error> tail_written;
  std::jthread helper;
  if (half < entries.size()) {
    // Taken here rather than by the helper: memory a short-lived thread
    // frees goes back to the system and comes back as page faults.
    SecretString room;
    room.reserve(size_hint / 2 + size_hint / 8);
    try {
      // The helper writes into a text of its own, handed over once done: a
      // text grown in place in `tail` would share cache lines with this
      // thread's busy locals beside it, which slows both.
      helper = std::jthread([&, text = std::move(room)]() mutable {
        json::Writer tw(text);
        tw.begin_array();
        for (const Entry& e : entries.subspan(half)) write_entry(tw, e);
        tail_written = tw.status();
        tail = std::move(text);
      });
    } catch (const std::system_error&) {
      helper = std::jthread();
    }
  }
  const std::size_t mine = helper.joinable() ? half : entries.size();
  for (const Entry& e : entries.first(mine)) write_entry(w, e);
  if (!helper.joinable()) return w.status();
  helper.join();
  if (!tail_written) return tail_written;
  w.elements(tail.view().substr(1));  // past its opening bracket
  return w.status();
}

}  // namespace

std::expected<SecretString, Error> write_vault_data(const VaultData& d) {
  std::size_t hint = 64;
  for (const Entry& e : d.entries) hint += entry_size_hint(e);
  for (const std::string& g : d.groups) hint += g.size() + 3;
  for (const std::string& g : d.fav_groups) hint += g.size() + 3;
  hint += d.browsers.size() * 160;

  SecretString out;
  out.reserve(hint);
  json::Writer w(out);
  w.begin_object();
  w.key("entries"_key);
  w.begin_array();
  if (auto st = write_entries(w, d.entries, hint); !st) return std::unexpected(std::move(st.error()));
  w.end_array();
  write_names(w, "groups"_key, d.groups);
  write_names(w, "fav_groups"_key, d.fav_groups);
  w.key("browsers"_key);
  w.begin_array();
  for (const BrowserLink& l : d.browsers) write_browser_link(w, l);
  w.end_array();
  w.end_object();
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
