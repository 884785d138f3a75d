/*
 * Checks how vault content is read and written as JSON. parse_vault_data accepts an object form or
 * a positional array form, with strict types, and refuses duplicate keys. write_vault_data always
 * writes every key in a fixed order. Several tests compare the output byte for byte against the
 * per-record writers, including lists of 3000 entries. FreedMemoryWatch looks for a marker text in
 * freed memory, to check that secrets are wiped before release, on success and on failure.
 */
#include "vault/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/freed_memory.h"

namespace keldra {
namespace {

using test::FreedMemoryWatch;

std::expected<VaultData, json::Error> parse(std::string_view text) { return parse_vault_data(as_bytes(text)); }

// Records a failed write and returns an empty string, so later comparisons fail visibly.
std::string write(const VaultData& d) {
  auto out = write_vault_data(d);
  EXPECT_TRUE(out);
  return out ? std::string(out->view()) : std::string();
}

// Holds only the six keys an entry must have.
constexpr std::string_view kRequiredOnly =
    R"({"id":"AAAAAAAAAAAAAAAA","name":"n","username":"u","password":"p","url":"https://x","note":""})";
// Every key appears in the fixed order, with defaults for those left out: empty text, 0, false and
// an empty fields list.
constexpr std::string_view kRequiredOnlyWritten =
    R"({"id":"AAAAAAAAAAAAAAAA","name":"n","username":"u","password":"p","url":"https://x","note":"",)"
    R"("group":"","modified":0,"favorite":false,"kind":"","fields":[],"password_modified":0,)"
    R"("autofill":false,"updated_at":0,"deleted":false})";

std::string with_entry(std::string_view entry) { return R"({"entries":[)" + std::string(entry) + "]}"; }

std::string written_vault(std::string_view entry) {
  return R"({"entries":[)" + std::string(entry) + R"(],"groups":[],"fav_groups":[],"browsers":[]})";
}

TEST(RecordsTest, EmptyVaultIsWrittenIn56Bytes) {
  const std::string text = write(VaultData{});
  EXPECT_EQ(text, R"({"entries":[],"groups":[],"fav_groups":[],"browsers":[]})");
  // The minimal content is 56 bytes: all four lists, each empty.
  EXPECT_EQ(text.size(), 56u);
}

TEST(RecordsTest, FullVaultRoundTripsByteForByte) {
  // Covers escaped quotes and backslashes, control characters, a negative time, INT64_MAX, a
  // secret custom field and a browser link.
  const std::string text =
      R"({"entries":[{"id":"abcdefghijklmnop","name":"Mail","username":"me@example.org","password":"p\"w\\d",)"
      R"("url":"https://mail.example.org/login","note":"line 1\nline 2\u0001 \u00e9","group":"Work",)"
      R"("modified":1700000000,"favorite":true,"kind":"login","fields":[{"label":"PIN","value":"1234",)"
      R"("secret":true},{"label":"Q","value":"","secret":false}],"password_modified":-1,"autofill":true,)"
      R"("updated_at":9223372036854775807,"deleted":false}],"groups":["Work","Home"],"fav_groups":["Work"],)"
      R"("browsers":[{"id":"qrstuvwxyzABCDEF","secret":"s3cr3t","label":"Chrome","created":1700000001}]})";
  const auto d = parse(text);
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_EQ(d->entries.size(), 1u);
  const Entry& e = d->entries[0];
  EXPECT_EQ(e.password.view(), "p\"w\\d");
  EXPECT_EQ(e.note.view(), "line 1\nline 2\x01 \xc3\xa9");
  EXPECT_EQ(e.password_modified, -1);
  EXPECT_EQ(e.updated_at, INT64_MAX);
  ASSERT_EQ(e.fields.size(), 2u);
  EXPECT_TRUE(e.fields[0].secret);
  EXPECT_EQ(d->browsers[0].secret.view(), "s3cr3t");
  EXPECT_EQ(d->fav_groups, std::vector<std::string>{"Work"});
  // \u00e9 comes back as raw UTF-8, \u0001 stays escaped.
  std::string expected = text;
  expected.replace(expected.find("\\u00e9"), 6, "\xc3\xa9");
  EXPECT_EQ(write(*d), expected);
}

TEST(RecordsTest, RequiredOnlyEntryTakesDefaultsAndIsWrittenWhole) {
  const auto d = parse(with_entry(kRequiredOnly));
  ASSERT_TRUE(d) << d.error().message();
  const Entry& e = d->entries[0];
  EXPECT_TRUE(e.group.empty());
  EXPECT_TRUE(e.kind.empty());
  EXPECT_TRUE(e.fields.empty());
  EXPECT_EQ(e.modified, 0);
  EXPECT_FALSE(e.favorite || e.autofill || e.deleted);
  EXPECT_EQ(write(*d), written_vault(kRequiredOnlyWritten));
  EXPECT_EQ(entry_json(e).view(), kRequiredOnlyWritten);

  // The same entry in array form, with the tail left out.
  const auto a = parse(with_entry(R"(["AAAAAAAAAAAAAAAA","n","u","p","https://x",""])"));
  ASSERT_TRUE(a);
  EXPECT_EQ(entry_json(a->entries[0]).view(), kRequiredOnlyWritten);
}

TEST(RecordsTest, UnknownKeysAreDroppedAtTheNextWrite) {
  std::string entry(kRequiredOnly);
  // An unknown nested value of any type, and a key that differs from a known one only by case, are
  // both read past without error.
  entry.insert(1, R"("extra":{"any":[1,2.5,null,"x"]},"NAME":null,)");
  const auto d = parse(with_entry(entry) + R"( )");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(write(*d), written_vault(kRequiredOnlyWritten));
}

struct Case {
  std::string text;
  bool accepted;
};

TEST(RecordsTest, ReadsOnlyWellFormedVaults) {
  const std::string e(kRequiredOnly);
  // Removes the closing brace so further members can be added to the entry.
  const std::string entry_with = e.substr(0, e.size() - 1);  // to add members before the brace
  // The root must hold exactly one lowercase "entries", with no BOM and nothing after it. The
  // array form takes one to four lists. Integers must fit int64 with no fraction, exponent or
  // quotes. Field arrays hold two or three values. An entry array of five values is too short and
  // sixteen is too long. A browser link needs all four values.
  const Case cases[] = {
      {R"({"entries":[]})", true},
      {R"( {"entries":[]}  )", true},
      {R"({})", false},
      {R"({"Entries":[]})", false},
      {R"({"entries":[],"entries":[]})", false},
      {R"({"entries":null})", false},
      {R"({"entries":[],"groups":null})", false},
      {R"({"entries":[],"groups":[1]})", false},
      {R"({"entries":[]} x)", false},
      {"\xef\xbb\xbf{\"entries\":[]}", false},
      {R"([[]])", true},
      {R"([[],["g"],[],[]])", true},
      {R"([])", false},
      {R"([[],[],[],[],[]])", false},
      {R"("entries")", false},
      {with_entry(entry_with + R"(,"modified":-1})"), true},
      {with_entry(entry_with + R"(,"modified":9223372036854775807})"), true},
      {with_entry(entry_with + R"(,"modified":9223372036854775808})"), false},
      {with_entry(entry_with + R"(,"modified":-9223372036854775809})"), false},
      {with_entry(entry_with + R"(,"modified":1.5})"), false},
      {with_entry(entry_with + R"(,"modified":1e3})"), false},
      {with_entry(entry_with + R"(,"modified":"5"})"), false},
      {with_entry(entry_with + R"(,"favorite":1})"), false},
      {with_entry(entry_with + R"(,"name":"again"})"), false},
      {with_entry(entry_with + R"(,"fields":[["a","b"]]})"), true},
      {with_entry(entry_with + R"(,"fields":[["a","b",true]]})"), true},
      {with_entry(entry_with + R"(,"fields":[["a"]]})"), false},
      {with_entry(entry_with + R"(,"fields":[["a","b",true,1]]})"), false},
      {with_entry(entry_with + R"(,"fields":[{"label":"a"}]})"), false},
      {with_entry(entry_with + R"(,"fields":["a"]})"), false},
      {with_entry(R"({"id":"x","name":"n","username":"u","password":"p","url":"u"})"), false},
      {with_entry(R"(["x","n","u","p","u"])"), false},
      {with_entry(R"(["x","n","u","p","u","",""," ",0,false,"",[],0,false,0,false])"), false},  // 16 values
      {R"({"entries":[],"browsers":[{"id":"i","secret":"s","label":"l","created":-5}]})", true},
      {R"({"entries":[],"browsers":[["i","s","l",0]]})", true},
      {R"({"entries":[],"browsers":[{"id":"i","secret":"s","label":"l"}]})", false},
      {R"({"entries":[],"browsers":[["i","s","l"]]})", false},
  };
  for (const auto& c : cases) {
    const auto d = parse(c.text);
    EXPECT_EQ(d.has_value(), c.accepted) << c.text << (d ? "" : "\n  " + d.error().message());
  }
}

TEST(RecordsTest, NullIsRefusedForEveryField) {
  const std::string_view keys[] = {"id",       "name", "username", "password",          "url",
                                   "note",     "group", "modified", "favorite",          "kind",
                                   "fields",   "password_modified",  "autofill", "updated_at", "deleted"};
  for (std::string_view key : keys) {
    // Appends the key with a null value after the six required ones, so required keys appear
    // twice.
    const auto d = parse(with_entry(R"({"id":"i","name":"n","username":"u","password":"p","url":"u","note":"",)"
                                    R"(")" + std::string(key) + R"(":null})"));
    // A required key given twice is refused anyway; the null must be what
    // fails for the optional ones.
    ASSERT_FALSE(d) << key;
    // A repeated required key fails as Duplicate; for every other key the failure must be a Type
    // error naming that key.
    if (d.error().kind != json::ErrorKind::Duplicate) {
      EXPECT_EQ(d.error().kind, json::ErrorKind::Type) << key;
      EXPECT_EQ(d.error().field, key);
    }
  }
  // Null is also refused as a whole list, as a list item and as an entry.
  for (std::string_view text : {R"({"entries":[],"fav_groups":null})", R"({"entries":[],"browsers":[null]})",
                                R"({"entries":[null]})"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

TEST(RecordsTest, TextsAreEscapedOnlyWhereNeeded) {
  Entry e;
  e.note = SecretString(std::string_view("a\nb\"c\x01/d \xc3\xa9\x7f"));
  const SecretString json = entry_json(e);
  EXPECT_NE(json.view().find(R"("note":"a\nb\"c\u0001/d )" "\xc3\xa9\x7f" R"(")"), std::string_view::npos)
      << json.view();
}

TEST(RecordsTest, TextsThatAreNotUtf8FailTheWrite) {
  VaultData d;
  d.entries.emplace_back().name = SecretString(std::string_view("bad \xff"));
  const auto out = write_vault_data(d);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, json::ErrorKind::Utf8);
  // A failed entry_json returns empty text rather than partial output.
  EXPECT_TRUE(entry_json(d.entries[0]).empty());
}

TEST(RecordsTest, SummariesCarryNoPasswordNorSyncState) {
  EntrySummary s;
  s.id = "i";
  s.name = SecretString(std::string_view("n"));
  s.kind = "note";
  s.fields.push_back({SecretString(std::string_view("PIN")), SecretString(std::string_view("1234")), true});
  SecretString out;
  json::Writer w(out);
  write_entry_summary(w, s);
  ASSERT_TRUE(w.status());
  // The summary has no password, updated_at or deleted keys, while custom field values are kept.
  EXPECT_EQ(out.view(),
            R"({"id":"i","name":"n","username":"","url":"","note":"","group":"","modified":0,"favorite":false,)"
            R"("kind":"note","fields":[{"label":"PIN","value":"1234","secret":true}],"password_modified":0,)"
            R"("autofill":false})");

  SecretString links;
  json::Writer lw(links);
  lw.begin_array();
  write_browser_link_summary(lw, {"id", "Edge", -3});
  lw.end_array();
  // A link summary carries only the id, label and created time, with no secret.
  EXPECT_EQ(links.view(), R"([{"id":"id","label":"Edge","created":-3}])");
}

// Long lists of entries, read with room made for them from the seams the
// writer puts between entries. `entry(i)` gives the text of the i-th entry.
template <class EntryText>
std::string entry_list(int n, EntryText entry) {
  std::string text = "[";
  // Joins the entry texts with commas, the same way the writer separates entries.
  for (int i = 0; i < n; ++i) text += (i > 0 ? "," : "") + entry(i);
  return text + "]";
}

// Entry i has the id "id" + i and uses escapes in its name, password and note, so reading must
// decode them.
std::string plain_entry(int i) {
  const std::string n = std::to_string(i);
  std::string e = R"({"id":"id)" + n + R"(","name":"Compte \u00e9 )" + n + R"(","username":"u)" + n;
  e += R"(","password":"p\"w)" + n + R"(","url":"https://s)" + n + R"(.example","note":"a\nb","group":"g",)";
  e += R"("modified":)" + n + R"(,"favorite":true,"kind":"login","fields":[{"label":"PIN","value":")" + n;
  e += R"(","secret":true}],"password_modified":0,"autofill":false,"updated_at":)" + n + R"(,"deleted":false})";
  return e;
}

// One whose second custom field leads with an id, as the seam between
// entries does.
std::string entry_with_seam_inside(int i) {
  std::string e = plain_entry(i);
  // Adds an object starting with "{\"id\":" inside the fields list, so text looking like the
  // boundary between two entries appears inside one entry.
  e.insert(e.find(R"(],"password_modified")"), R"(,{"id":"x","label":"L","value":"V"})");
  return e;
}

std::string long_vault(int n) { return R"({"entries":)" + entry_list(n, plain_entry) + "}"; }

// A long list reads to the same records, written back to the same bytes,
// wherever the writer's seam between entries also turns up.
TEST(RecordsTest, LongListsReadAsShortOnes) {
  std::string links;
  // Writes 4000 links, each beginning like an entry, so the boundary pattern also turns up among
  // the browsers.
  for (int i = 0; i < 4000; ++i) {
    links += (i > 0 ? "," : "") + std::string(R"({"id":"b)") + std::to_string(i) +
             R"(","secret":"s","label":"Chrome","created":1})";
  }
  const struct {
    const char* what;
    std::string text;
    std::size_t entries;
  } cases[] = {
      {"entries alone", long_vault(3000), 3000},
      {"seams inside custom fields", R"({"entries":)" + entry_list(3000, entry_with_seam_inside) + "}", 3000},
      {"seams among the browsers", R"({"entries":)" + entry_list(3, plain_entry) + R"(,"browsers":[)" + links + "]}",
       3},
      {"array form", "[" + entry_list(3000, plain_entry) + R"(,["g"]])", 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = parse(c.text);
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_EQ(d->entries.size(), c.entries);
    // Ids in order show that no entry was split, merged or dropped.
    for (std::size_t i = 0; i < c.entries; ++i) ASSERT_EQ(d->entries[i].id, "id" + std::to_string(i));
    EXPECT_EQ(d->entries.back().note.view(), "a\nb");
    // Writing twice must give the same bytes.
    const auto again = parse(write(*d));
    ASSERT_TRUE(again);
    EXPECT_EQ(write(*again), write(*d));
  }
}

// A long vault built without leaving any copy of its texts in memory that
// would not be wiped: the short texts stay inside their std::string.
VaultData long_data(int n) {
  VaultData d;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    Entry& e = d.entries.emplace_back();
    e.id = "id" + k;
    e.name = SecretString(std::string_view("Compte \xc3\xa9"));
    e.username = SecretString(std::string_view("u" + k));
    e.password = SecretString(std::string_view("p\"w" + k));
    e.url = SecretString(std::string_view("https://s" + k));
    e.note = SecretString(std::string_view("a\nb"));
    e.fields.push_back({SecretString(std::string_view("PIN")), SecretString(std::string_view(k)), true});
    e.modified = i;
  }
  return d;
}

// A long list, measured and written in place: the same bytes as entry by
// entry, and a text that is not UTF-8 fails it wherever it stands.
TEST(RecordsTest, LongListsWriteAsShortOnes) {
  const VaultData d = long_data(3000);
  SecretString written;
  {
    // Written and read again, it leaves no address behind (one that reads
    // the same as JSON and in a record).
    FreedMemoryWatch watch("https://s2");
    auto out = write_vault_data(d);
    ASSERT_TRUE(out);
    auto again = parse_vault_data(out->bytes());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->entries.size(), d.entries.size());
    // Wipes the parsed copy before it is released; the written text is moved out, so it is not
    // freed while the watch is active.
    drop_vault_data(*again);
    written = std::move(*out);
    EXPECT_EQ(watch.hits(), 0);
  }
  std::string expected = R"({"entries":[)";
  for (const Entry& e : d.entries) expected += std::string(entry_json(e).view()) + ",";
  // Turns the trailing comma after the last entry into the closing bracket.
  expected.back() = ']';
  expected += R"(,"groups":[],"fav_groups":[],"browsers":[]})";
  EXPECT_EQ(written.view(), expected);

  // A bad text near the start and one far into the list must both fail the whole write.
  for (std::size_t bad : {std::size_t{5}, std::size_t{2500}}) {
    VaultData broken = d;
    broken.entries[bad].note = SecretString(std::string_view("\xff"));
    const auto out = write_vault_data(broken);
    ASSERT_FALSE(out) << bad;
    EXPECT_EQ(out.error().kind, json::ErrorKind::Utf8);
  }
}

// The content written the plain way, one record after the other.
std::string written_record_by_record(const VaultData& d) {
  SecretString out;
  json::Writer w(out);
  w.begin_object();
  w.key("entries");
  w.begin_array();
  for (const Entry& e : d.entries) write_entry(w, e);
  w.end_array();
  // Writes groups and then fav_groups, the same way.
  for (const auto& [key, names] : {std::pair{"groups", &d.groups}, std::pair{"fav_groups", &d.fav_groups}}) {
    w.key(key);
    w.begin_array();
    for (const std::string& n : *names) w.string(n);
    w.end_array();
  }
  w.key("browsers");
  w.begin_array();
  for (const BrowserLink& l : d.browsers) write_browser_link(w, l);
  w.end_array();
  w.end_object();
  EXPECT_TRUE(w.status());
  return std::string(out.view());
}

// Measured, then written straight into its place, the content is the
// plain text to the byte, in both forms, with the room asked for past it.
// The cases reach every length a value can vary by: escapes and UTF-8 in
// every text, numbers of every width and sign, both flags, fields or none,
// no entries.
TEST(RecordsTest, MeasuredContentIsThePlainText) {
  // The entries hit every length a value can vary by. There is an empty id, one with a quote and a
  // backslash, every short escape, DEL, emoji and euro, 3000 quotes that escape to 6000 bytes, the
  // int64 extremes, each flag both ways, and zero to two fields.
  VaultData odd;
  for (int i = 0; i < 3; ++i) {
    Entry& e = odd.entries.emplace_back();
    e.id = i == 0 ? "" : "q\"\\";
    e.name = SecretString(std::string_view(i == 1 ? "\x01\x1f\b\t\n\f\r\x7f/" : "\xf0\x9f\x98\x80 \xe2\x82\xac"));
    e.note = SecretString(std::string_view(i == 2 ? std::string(3000, '"') : std::string("abcdefgh\\ijklmnop")));
    e.modified = i == 0 ? INT64_MIN : i == 1 ? INT64_MAX : -7;
    e.password_modified = i == 2 ? 1234567890123 : 0;
    e.favorite = e.autofill = e.deleted = i == 1;
    e.kind = i == 2 ? "note" : "login";
    for (int k = 0; k < i; ++k) e.fields.push_back({SecretString(std::string_view("l\n")), SecretString(), k == 0});
  }
  odd.groups = {"a\"b", "\xc3\xa9"};
  odd.fav_groups = {""};
  odd.browsers.push_back({"b1", SecretString(std::string_view("s\x02")), "lab\\el", -1});
  VaultData links_only;
  links_only.browsers = odd.browsers;
  const VaultData long_list = long_data(3000);
  // The const view gives all three pointers one element type for the braced list.
  for (const VaultData* d : {&std::as_const(odd), &std::as_const(links_only), &long_list}) {
    VaultData without_links = *d;
    without_links.browsers.clear();
    // The default form includes the browsers. The second form leaves them out and reserves 16
    // spare bytes past the text.
    for (const ContentForm form : {ContentForm{}, ContentForm{.links = false, .spare = 16}}) {
      const std::string expected = written_record_by_record(form.links ? *d : without_links);
      auto text = write_vault_data(*d, form);
      ASSERT_TRUE(text);
      EXPECT_EQ(text->view(), expected);
      // The reserved space must be at least the text plus the spare bytes.
      EXPECT_GE(text->capacity(), text->size() + form.spare);
    }
  }
  // A non-UTF-8 group name alone fails the write.
  odd.groups.push_back("\xff");
  const auto bad = write_vault_data(odd);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, json::ErrorKind::Utf8);
}

// Checks that a type error or syntax error anywhere in a long list is reported with the right
// field and offset, and that nothing is leaked.
TEST(RecordsTest, LongListsFailAsShortOnes) {
  for (int bad : {10, 2000, 2999}) {
    SCOPED_TRACE(bad);
    auto entry = [&](int i) {
      std::string e = plain_entry(i);
      // Turns the name key into the number 1, followed by an unknown key "x" that takes the old
      // name text. The JSON stays valid and only the name's type is wrong.
      if (i == bad) e.replace(e.find(R"("name":)"), 7, R"("name":1,"x":)");
      return e;
    };
    const std::string text = R"({"entries":)" + entry_list(3000, entry) + "}";
    // Adding 7, the length of "\"name\":", gives the offset of the bad value.
    const std::size_t at = text.find(R"("name":1)") + 7;
    // The marker matches the passwords of entries 2, 20 to 29, 200 and 2000 to 2999, so secrets
    // read before and after the error are both covered.
    FreedMemoryWatch watch("p\"w2");  // a password of every half
    const auto d = parse(text);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, json::ErrorKind::Type);
    EXPECT_EQ(d.error().field, "name");
    EXPECT_EQ(d.error().offset, at);
    EXPECT_EQ(watch.hits(), 0);
  }
  // Broken past the middle: a syntax error in the second half.
  std::string broken = long_vault(3000);
  const std::size_t cut = broken.find(R"({"id":"id2500")");
  // The '?' goes right after the opening brace of entry 2500, and the syntax error must be
  // reported at that offset.
  broken.insert(cut + 1, "?");
  const auto d = parse(broken);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, json::ErrorKind::Syntax);
  EXPECT_EQ(d.error().offset, cut + 1);
}

TEST(RecordsTest, DropsWipeSecretsBeforeReleasingThem) {
  {
    // The watch does see a secret released without wiping.
    FreedMemoryWatch watch("MARK0");
    // Checks the watch itself: a heap string freed without wiping is seen exactly once.
    delete new std::string("MARK0 in a long enough string to be on the heap");
    EXPECT_EQ(watch.hits(), 1);
  }
  {
    SecretString pw;
    // Reserves room so the text sits in an allocation that will be released.
    pw.reserve(32);
    pw.append(std::string_view("MARK1"));
    FreedMemoryWatch watch("MARK1");
    drop_secret_string(pw);
    EXPECT_EQ(watch.hits(), 0);
    // Dropping a secret both wipes it and releases its storage.
    EXPECT_EQ(pw.capacity(), 0u);
  }
  {
    const auto d = parse(with_entry(R"({"id":"i","name":"MARK2-name","username":"MARK2-user","password":"MARK2-pw",)"
                                    R"("url":"MARK2-url","note":"MARK2-note","group":"MARK2-group",)"
                                    R"("fields":[{"label":"MARK2-l","value":"MARK2-v"}]})"));
    ASSERT_TRUE(d);
    // Works on a copy; the parsed original stays alive, so only the dropped copy's freed memory is
    // searched.
    VaultData data = *d;
    FreedMemoryWatch watch("MARK2");
    drop_entry(data.entries[0]);
    EXPECT_EQ(watch.hits(), 0);
    EXPECT_TRUE(data.entries[0].password.empty());
    EXPECT_TRUE(data.entries[0].fields.empty());
    // The fields list is released as well as cleared.
    EXPECT_EQ(data.entries[0].fields.capacity(), 0u);
  }
  {
    BrowserLink link{"id", SecretString(std::string_view("MARK3-secret-of-the-link")), "label", 1};
    FreedMemoryWatch watch("MARK3");
    drop_browser_link(link);
    EXPECT_EQ(watch.hits(), 0);
    EXPECT_TRUE(link.secret.empty());
  }
}

// When the second entry fails, the first entry, already read, must be wiped before being released.
TEST(RecordsTest, FailedReadLeavesNoSecretBehind) {
  // The second entry is broken: the first one, already read, must be wiped.
  const std::string_view text =
      R"({"entries":[{"id":"a","name":"MARK4","username":"MARK4","password":"MARK4-password","url":"",)"
      R"("note":"MARK4","fields":[{"label":"MARK4","value":"MARK4"}]},{"id":"b","name":1}]})";
  FreedMemoryWatch watch("MARK4");
  const auto d = parse(text);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, json::ErrorKind::Type);
  EXPECT_EQ(d.error().field, "name");
  EXPECT_EQ(watch.hits(), 0);
}

}  // namespace
}  // namespace keldra
