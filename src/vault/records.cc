#include "vault/records.h"

#include <algorithm>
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

template <class W>
void put_entry(W& w, const Entry& e) {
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
  put_fields(w, e.fields);
  w.member("password_modified"_key, e.password_modified);
  w.member("autofill"_key, e.autofill);
  w.member("updated_at"_key, e.updated_at);
  w.member("deleted"_key, e.deleted);
  w.end_object();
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

// The vault content up to its first entry.
template <class W>
void put_opening(W& w) {
  w.begin_object();
  w.key("entries"_key);
  w.begin_array();
}

// The vault content after its last entry.
template <class W>
void put_closing(W& w, const VaultData& d) {
  w.end_array();
  put_names(w, "groups"_key, d.groups);
  put_names(w, "fav_groups"_key, d.fav_groups);
  w.key("browsers"_key);
  w.begin_array();
  for (const BrowserLink& l : d.browsers) put_browser_link(w, l);
  w.end_array();
  w.end_object();
}

}  // namespace

void write_custom_field(json::Writer& w, const CustomField& f) { put_custom_field(w, f); }
void write_entry_fields(json::Writer& w, std::span<const CustomField> fields) { put_fields(w, fields); }
void write_entry(json::Writer& w, const Entry& e) { put_entry(w, e); }
void write_browser_link(json::Writer& w, const BrowserLink& l) { put_browser_link(w, l); }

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

// --- measuring ---

namespace {

// What a text in a measured record adds: the length of its JSON string
// less the two quotes an empty one has. False for a text that is not UTF-8.
bool add_text(std::size_t& n, std::string_view s) {
  const std::size_t size = json::quoted_size(s);
  n += size - 2;
  return size != 0;
}

// The lengths of what the writers above write for records whose texts are
// all empty, numbers 0 and flags false ("false" being one character longer
// than "true"), and of the content's opening: measuring adds what varies.
struct Fixed {
  std::size_t entry;
  std::size_t field;
  std::size_t opening;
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
        .opening = size_of([](json::Writer& w) { put_opening(w); }),
    };
  }();
  return fixed;
}

// 0 for an entry with a text that is not UTF-8.
std::size_t entry_size(const Entry& e, const Fixed& fixed) {
  std::size_t n = fixed.entry;
  bool utf8 = true;
  for (const std::string_view s : {std::string_view(e.id), e.name.view(), e.username.view(), e.password.view(),
                                   e.url.view(), e.note.view(), e.group.view(), std::string_view(e.kind)}) {
    utf8 &= add_text(n, s);
  }
  for (const std::int64_t v : {e.modified, e.password_modified, e.updated_at}) n += json::integer_size(v) - 1;
  n -= static_cast<std::size_t>(e.favorite) + e.autofill + e.deleted;
  for (const CustomField& f : e.fields) {
    n += fixed.field + (&f != e.fields.data() ? 1 : 0) - f.secret;
    utf8 &= add_text(n, f.label.view());
    utf8 &= add_text(n, f.value.view());
  }
  return utf8 ? n : 0;
}

// The entries' texts joined by commas, with one more comma in front when
// they follow others.
std::optional<std::size_t> entries_size(std::span<const Entry> entries, bool after_others) {
  const Fixed& fixed = fixed_sizes();
  std::size_t n = after_others && !entries.empty() ? 1 : 0;
  for (const Entry& e : entries) {
    const std::size_t size = entry_size(e, fixed);
    if (size == 0) return std::nullopt;
    n += size + (&e != entries.data() ? 1 : 0);
  }
  return n;
}

std::optional<std::size_t> closing_size(const VaultData& d) {
  SecretString text;
  json::Writer w(text, json::Inside{.depth = 2});
  put_closing(w, d);
  if (!w.status()) return std::nullopt;
  return text.size();
}

// Where the entries are cut into the two parts: in the middle of a long
// list, after the last entry of a short one.
constexpr std::size_t kSplitEntries = 512;

std::size_t first_part_entries(std::size_t entries) {
  return entries < kSplitEntries ? entries : entries / 2;
}

Error not_utf8() {
  Error e;
  e.kind = json::ErrorKind::Utf8;
  return e;
}

// How often a part tells how far it has come.
constexpr std::size_t kReachedEvery = 64 * 1024;

}  // namespace

std::expected<VaultDataText, Error> VaultDataText::measure(const VaultData& d) {
  const std::span<const Entry> entries = d.entries;
  const std::size_t half = first_part_entries(entries.size());
  // Each part in two halves, a long list's four measured at once: the
  // first here, the others on threads of their own.
  const std::size_t cuts[] = {0, half / 2, half, half + (entries.size() - half) / 2, entries.size()};
  std::optional<std::size_t> sizes[4];
  auto measure_quarter = [&](std::size_t q) {
    sizes[q] = entries_size(entries.subspan(cuts[q], cuts[q + 1] - cuts[q]), cuts[q] != 0);
  };
  std::jthread helpers[3];
  for (std::size_t q = 1; q < 4; ++q) {
    try {
      if (entries.size() >= kSplitEntries) helpers[q - 1] = std::jthread(measure_quarter, q);
    } catch (const std::system_error&) {
    }
    if (!helpers[q - 1].joinable()) measure_quarter(q);
  }
  measure_quarter(0);
  const auto closing = closing_size(d);
  for (std::jthread& h : helpers) {
    if (h.joinable()) h.join();
  }
  if (!closing || !std::ranges::all_of(sizes, [](const auto& size) { return size.has_value(); })) {
    return std::unexpected(not_utf8());
  }
  return VaultDataText(d, half, fixed_sizes().opening + *sizes[0] + *sizes[1], *sizes[2] + *sizes[3] + *closing);
}

bool VaultDataText::write_part(int part, std::span<char> text, const std::function<void(std::size_t)>& reached) const {
  const std::span<const Entry> all = data_->entries;
  const std::span<char> room = part == 0 ? text.first(sizes_[0]) : text.subspan(sizes_[0], sizes_[1]);
  json::FixedText out(room);
  // The second part goes on inside the object and its list of entries.
  const json::Inside inside{.depth = 2, .innermost_empty = first_entries_ == 0};
  json::FixedWriter w = part == 0 ? json::FixedWriter(out) : json::FixedWriter(out, inside);
  if (part == 0) put_opening(w);
  std::size_t told = 0;
  for (const Entry& e : part == 0 ? all.first(first_entries_) : all.subspan(first_entries_)) {
    put_entry(w, e);
    if (out.size() - told >= kReachedEvery) reached(told = out.size());
  }
  if (part != 0) put_closing(w, *data_);
  reached(room.size());
  return w.status().has_value() && out.whole();
}

std::expected<SecretString, Error> write_vault_data(const VaultData& d) {
  auto text = VaultDataText::measure(d);
  if (!text) return std::unexpected(std::move(text.error()));
  SecretString out;
  const std::span<char> room(out.extend(text->size()), text->size());
  const auto nothing = [](std::size_t) {};
  // A long text is written in its two parts at once.
  bool second = false;
  std::jthread helper;
  if (text->size() >= kSplitBytes) {
    try {
      helper = std::jthread([&] { second = text->write_part(1, room, nothing); });
    } catch (const std::system_error&) {
    }
  }
  const bool first = text->write_part(0, room, nothing);
  if (helper.joinable()) {
    helper.join();
  } else {
    second = text->write_part(1, room, nothing);
  }
  if (first && second) return out;
  // Not the measured length, which would be a fault of measuring: the
  // text is written again in one piece, the plain way.
  out.clear();
  json::Writer w(out);
  put_opening(w);
  for (const Entry& e : d.entries) put_entry(w, e);
  put_closing(w, d);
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
