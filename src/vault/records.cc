#include "vault/records.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <latch>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/threads.h"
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

// Long entry lists are read on several threads. The text is cut into
// parts, filled first (the caller's `fill`: a copy, a deciphering) by
// whichever thread takes each, before any is read. The list is then cut
// into runs of entries at seams the writer puts between two entries, whose
// id it writes first, one past the start of each part but the first. A
// helper reads a run from its seam and stops at the first entry end at or
// past the next run's seam. This thread reads from the list's start and
// takes a run over only when, reading on, it ends an entry exactly at the
// run's seam, which no other place can fake (a quote inside a text is
// escaped); a run that met an error, or that no helper took up in time, it
// reads itself. So the result, an error included, is always what reading
// alone gives, and a helper that starts late holds nothing up.
constexpr std::string_view kEntrySeam = "},{\"id\":";
constexpr std::size_t kSplitBytes = 256 * 1024;  // below this a thread costs more than it saves
constexpr std::size_t kMaxReaders = 6;

constexpr std::size_t kNoSeam = std::string_view::npos;
// No entry the writer puts out is shorter, nor is a list given more room
// than that many bytes per entry would fill, whatever its seams.
constexpr std::size_t kEntryBytes = 128;

std::size_t count_seams(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = text.find(kEntrySeam); at != kNoSeam; at = text.find(kEntrySeam, at + 1)) ++n;
  return n;
}

// Room for the entries of a list whose text of `size` bytes holds `seams`.
std::size_t room_for(std::size_t seams, std::size_t size) { return std::min(seams, size / kEntryBytes) + 1; }

// Waits until `value` is at least `wanted`.
template <class T>
void wait_for(const std::atomic<T>& value, T wanted) {
  for (T seen; (seen = value.load(std::memory_order_acquire)) < wanted;) value.wait(seen, std::memory_order_acquire);
}

// One run of the list: where it starts and stops, who reads it, and what
// was read.
struct Run {
  enum State : int { Free, Taken, Done };
  std::size_t seam = kNoSeam;  // the closing brace before its first entry
  std::size_t stop = kNoSeam;  // it stops at the first entry end at or past this
  std::atomic<int> state{Free};
  std::vector<Entry> entries;
  std::size_t end = 0;  // where it stopped: past an entry, or past the list's end
  bool closed = false;  // it read the list's closing bracket
  bool ok = false;      // false: it met an error
};

// Reads `run`, room made for `seams` entries, unless `dropped` turns true
// meanwhile. What is read is kept on this thread's stack until done: a list
// grown in place in `run` would share cache lines with the other threads'
// busy runs beside it, which slows all.
void read_run(std::span<const std::uint8_t> text, std::size_t depth, std::size_t seams, Run& run,
              const std::atomic<bool>& dropped) {
  const std::size_t from = run.seam + 2;  // past the comma
  Reader h(text.subspan(from), Reader::InArray{depth});
  std::vector<Entry> entries;
  entries.reserve(room_for(seams, text.size() - from));
  bool closed = false;
  while (!dropped.load(std::memory_order_relaxed)) {
    const auto more = h.next_element();
    if (!more) break;
    if (!*more) {
      closed = true;
      break;
    }
    if (!parse_entry(h, entries.emplace_back())) break;
    if (run.stop != kNoSeam && from + h.offset() >= run.stop) {
      run.ok = true;
      break;
    }
  }
  if (closed) run.ok = true;
  if (run.ok) {
    run.entries = std::move(entries);
    run.end = from + h.offset();
    run.closed = closed;
  }
  run.state.store(Run::Done, std::memory_order_release);
  run.state.notify_all();
}

// The threads of one read and what they share. Destroyed, it waits for
// them all; what it holds that was not taken goes with it.
class Readers {
 public:
  Readers(std::span<const std::uint8_t> text, const FillText& fill) : text_(text), fill_(fill) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    count_ = std::clamp<std::size_t>(text.size() / kSplitBytes, 1, std::min(kMaxReaders, cores));
    for (std::size_t i = 1; i < count_; ++i) {
      try {
        helpers_[i] = std::jthread([this] { help(); });
      } catch (const std::system_error&) {
        break;  // what no helper takes, this thread does
      }
    }
    fill_parts();
    wait_for(filled_, count_);
  }
  ~Readers() {
    // Nothing more is taken: what is not done yet is dropped.
    dropped_.store(true, std::memory_order_relaxed);
    for (std::size_t i = 1; i < count_; ++i) {
      int free = Run::Free;
      runs_[i].state.compare_exchange_strong(free, Run::Taken, std::memory_order_acq_rel);
    }
    if (depth_.load(std::memory_order_relaxed) == 0) publish(kNoPlan);
  }
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // The entry list is begun at `from`, `depth` containers deep: each run's
  // seam is looked for past its part's start, and the helpers set reading.
  // Once only; later calls do nothing.
  void start(std::size_t from, std::size_t depth) {
    if (depth_.load(std::memory_order_relaxed) != 0) return;
    std::size_t last = 0;  // the latest run given a seam
    for (std::size_t i = 1, after = from; i < count_; ++i) {
      const std::size_t seam = as_text(text_).find(kEntrySeam, std::max(after, part_start(i)));
      if (seam == kNoSeam) break;
      runs_[i].seam = seam;
      if (last != 0) runs_[last].stop = seam + 1;
      last = i;
      after = seam + 1;
    }
    publish(depth);
  }

  // Room for the whole list, from the seams in every part.
  std::size_t room() const {
    std::size_t seams = 0;
    for (std::size_t i = 0; i < count_; ++i) seams += seams_[i];
    return room_for(seams, text_.size());
  }

  // The run whose seam this thread's last entry ended at (`offset`, past
  // its closing brace), once its helper is done; nothing when no run
  // starts there, or none took it up yet: this thread then reads it.
  Run* take(std::size_t offset) {
    for (; next_ < count_; ++next_) {
      Run& run = runs_[next_];
      if (run.seam == kNoSeam) continue;
      if (run.seam + 1 > offset) return nullptr;
      int free = Run::Free;
      const bool mine = run.state.compare_exchange_strong(free, Run::Taken, std::memory_order_acq_rel);
      if (run.seam + 1 < offset || mine) continue;  // passed, or read here
      wait_for(run.state, static_cast<int>(Run::Done));
      ++next_;
      return &run;
    }
    return nullptr;
  }

 private:
  static constexpr std::size_t kNoPlan = static_cast<std::size_t>(-1);

  std::size_t part_start(std::size_t i) const { return text_.size() * i / count_; }
  // Takes and fills parts while any is left.
  void fill_parts() {
    for (std::size_t i; (i = next_part_.fetch_add(1, std::memory_order_relaxed)) < count_;) {
      const std::size_t end = i + 1 == count_ ? text_.size() : part_start(i + 1);
      fill_(part_start(i), end - part_start(i));
      seams_[i] = count_seams(as_text(text_.subspan(part_start(i), end - part_start(i))));
      filled_.fetch_add(1, std::memory_order_release);
      filled_.notify_all();
    }
  }
  void publish(std::size_t depth) {
    depth_.store(depth, std::memory_order_release);
    depth_.notify_all();
  }
  // A helper: fills parts, then reads the runs no one took yet, the last
  // first (this thread reads from the first on).
  void help() {
    fill_parts();
    wait_for(filled_, count_);
    depth_.wait(0, std::memory_order_acquire);
    const std::size_t depth = depth_.load(std::memory_order_acquire);
    if (depth == kNoPlan) return;
    for (std::size_t i = count_ - 1; i > 0; --i) {
      int free = Run::Free;
      if (runs_[i].seam == kNoSeam ||
          !runs_[i].state.compare_exchange_strong(free, Run::Taken, std::memory_order_acq_rel)) {
        continue;
      }
      read_run(text_, depth, seams_[i], runs_[i], dropped_);
    }
  }

  std::span<const std::uint8_t> text_;
  const FillText& fill_;
  std::size_t count_ = 1;  // parts, and runs with this thread's
  std::size_t next_ = 1;   // the first run not yet taken, passed or read here
  std::atomic<std::size_t> next_part_{0};
  std::atomic<std::size_t> filled_{0};
  std::array<std::size_t, kMaxReaders> seams_{};  // in each part, for room
  std::atomic<std::size_t> depth_{0};  // the entry list's depth once known; kNoPlan: no list
  std::array<Run, kMaxReaders> runs_;  // [0] unused: this thread's
  std::atomic<bool> dropped_{false};
  // Last, so that they are joined before anything they use goes.
  std::array<std::jthread, kMaxReaders> helpers_;
};

std::expected<void, Error> read_entries(Reader& r, std::vector<Entry>& out, Readers& readers) {
  if (auto b = r.begin_array(); !b) return b;
  readers.start(r.offset(), r.depth());
  out.reserve(readers.room());
  for (;;) {
    const auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto e = parse_entry(r, out.emplace_back()); !e) return e;
    while (Run* run = readers.take(r.offset())) {
      if (!run->ok) break;  // it met an error: read on to meet it here
      out.reserve(out.size() + run->entries.size());
      for (Entry& e : run->entries) out.push_back(std::move(e));
      r.take_elements(run->end, run->closed);
      if (run->closed) return {};
    }
  }
}

std::expected<void, Error> read_vault_data(Reader& r, VaultData& d, Readers& readers) {
  return json::read_record(r, kVaultDataShape, [&](Reader& rr, std::size_t i) -> std::expected<void, Error> {
    switch (i) {
      case 0: return read_entries(rr, d.entries, readers);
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
  return parse_vault_data(bytes, [](std::size_t, std::size_t) {});
}

std::expected<VaultData, Error> parse_vault_data(std::span<const std::uint8_t> bytes, const FillText& fill) {
  Readers readers(bytes, fill);
  Reader r(bytes);
  VaultData d;  // on failure its destructor wipes whatever was read
  if (auto st = read_vault_data(r, d, readers); !st) return std::unexpected(std::move(st.error()));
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
    helpers[q - 1] = start_or_run(entries.size() >= kSplitEntries, [&measure_quarter, q] { measure_quarter(q); });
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
  std::jthread helper =
      start_or_run(text->size() >= kSplitBytes, [&] { second = text->write_part(1, room, nothing); });
  const bool first = text->write_part(0, room, nothing);
  if (helper.joinable()) helper.join();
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
