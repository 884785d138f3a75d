/*
 * Exercises the store file from path to bytes and back. save_totp_file writes a TotpUnlocked as a
 * fourteen-line JSON object through a temporary file and a rename. deserialize_totp_file_v2 parses
 * such text into a TotpFileV2 whose fields stay Base64 text, and open_totp_file decodes those
 * fields and opens the sealed payload with the data key into a TotpUnlocked. read_totp_version
 * probes the version before a reader is chosen, and separate readers handle version 1 files and
 * the payload JSON. Files are written into a TempDir, and after failed saves their bytes are
 * compared with those saved before.
 */
#include "totp/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "base/codec.h"
#include "totp_fixture.h"

namespace keldra {
namespace {

using test::make_entry;
using test::make_store;
using test::TempDir;

// The span views the string's storage, so each caller uses it within the same full expression as
// the string temporary.
std::span<const std::uint8_t> bytes(std::string_view s) { return as_bytes(s); }

// A parse failure fails the test and returns an empty TotpFileV2, so the caller can go on.
TotpFileV2 read_v2(const std::filesystem::path& path) {
  auto f = deserialize_totp_file_v2(bytes(test::read_file(path)));
  EXPECT_TRUE(f);
  return f ? *f : TotpFileV2{};
}

// The two entries differ in secret, digits and period, so fields swapped between entries would
// show in the round trip.
std::vector<TotpEntry> two_entries() {
  std::vector<TotpEntry> entries;
  entries.push_back(make_entry("a"));
  entries.push_back(make_entry("b", "JBSWY3DPEHPK3PXP", 8, 60));
  return entries;
}

TEST(TotpPath, InTheDataFolder) {
  // The file name is joined to the folder; an empty folder is refused.
  EXPECT_EQ(totp_path("/data/com.dalbek.keldra"), std::filesystem::path("/data/com.dalbek.keldra/totp.keldra"));
  EXPECT_EQ(totp_path(""), std::unexpected(std::string("e.internal")));
}

TEST(TotpFile, SavedLayoutIsFourteenLinesInKeyOrder) {
  TempDir dir;
  const auto path = dir / "totp.keldra";
  TotpUnlocked store = make_store("pw", two_entries());
  ASSERT_TRUE(save_totp_file(path, store));

  const std::string text = test::read_file(path);
  // No carriage returns and no newline after the closing brace: lines_of then gives exactly 14
  // lines, the two braces plus one per key.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  ASSERT_EQ(text.back(), '}');
  auto lines = test::lines_of(text);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "{");
  EXPECT_EQ(lines[13], "}");
  const char* keys[] = {"version",  "kdf_mem_kib", "kdf_iterations", "kdf_parallelism", "pw_salt",    "pw_nonce",
                        "pw_wrap",  "rec_salt",    "rec_nonce",      "rec_wrap",        "data_nonce", "data_ct"};
  // Each key line is two spaces, the quoted key, a colon and a space; all but the last key line
  // end in a comma.
  for (int i = 0; i < 12; ++i) {
    const std::string prefix = std::string("  \"") + keys[i] + "\": ";
    EXPECT_EQ(lines[i + 1].rfind(prefix, 0), 0u) << lines[i + 1];
    EXPECT_EQ(lines[i + 1].back() == ',', i < 11) << lines[i + 1];
  }
  EXPECT_EQ(lines[1], "  \"version\": 2,");
  EXPECT_EQ(lines[2], "  \"kdf_mem_kib\": 8,");
  // Without a recovery key, rec_salt, rec_nonce and rec_wrap are saved as empty strings.
  EXPECT_EQ(lines[8], "  \"rec_salt\": \"\",");
  EXPECT_EQ(lines[10], "  \"rec_wrap\": \"\",");
  // pw_salt holds 24 Base64 characters between its quotes.
  EXPECT_EQ(lines[5].size(), std::string("  \"pw_salt\": \"\",").size() + 24);

  // The saved file has mode 0600, and after a successful save the temporary file is gone.
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "totp.keldra.tmp"));
}

TEST(TotpFile, RoundTripWithAndWithoutRecovery) {
  for (bool with_recovery : {false, true}) {
    TempDir dir;
    const auto path = dir / "sub" / "totp.keldra";  // missing folders are made
    TotpUnlocked store = make_store("pw", two_entries());
    // These arbitrary bytes still round-trip, since opening reads the recovery fields back without
    // unwrapping them.
    if (with_recovery) store.rec_wrap = WrappedKey{{1, 2, 3}, {4, 5}, {6}};
    ASSERT_TRUE(save_totp_file(path, store));

    TotpFileV2 f = read_v2(path);
    EXPECT_EQ(read_totp_version(bytes(test::read_file(path))), 2u);
    // Opening needs only the data key; password and recovery wraps come back as they were saved.
    auto opened = open_totp_file(f, store.data_key);
    ASSERT_TRUE(opened) << with_recovery;
    EXPECT_EQ(opened->pw_wrap, store.pw_wrap);
    EXPECT_EQ(opened->rec_wrap, store.rec_wrap);
    EXPECT_EQ(opened->data_key, store.data_key);
    EXPECT_EQ(opened->cost(), test::kCheapCost);
    ASSERT_EQ(opened->entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const TotpEntry& got = opened->entries[i];
      const TotpEntry& want = store.entries[i];
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(got.label, want.label);
      EXPECT_EQ(got.issuer, want.issuer);
      EXPECT_EQ(got.secret, want.secret);
      EXPECT_EQ(got.digits, want.digits);
      EXPECT_EQ(got.period, want.period);
    }
  }
}

TEST(TotpFile, PayloadIsCompactJson) {
  // With no entries the payload is the 14-byte object that the empty store below seals.
  EXPECT_EQ(serialize_totp_data({})->view(), R"({"entries":[]})");
  std::vector<TotpEntry> one;
  one.push_back(make_entry("a", "AB\"C", 7, 45));
  EXPECT_EQ(serialize_totp_data(one)->view(),
            R"({"entries":[{"id":"a","label":"label a","issuer":"issuer a","secret":"AB\"C","digits":7,"period":45}]})");

  // An empty store seals those 14 bytes plus the 16-byte tag.
  TempDir dir;
  ASSERT_TRUE(save_totp_file(dir / "totp.keldra", make_store("pw")));
  // The 14 payload bytes plus the 16-byte tag give 30 bytes of ciphertext.
  EXPECT_EQ(base64_decode(read_v2(dir / "totp.keldra").data_ct)->size(), 30u);
}

// A file text from (key, raw JSON value) pairs.
std::string object_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string s = "{";
  // s starts as "{", so every member but the first gets a leading comma; values go in raw, so
  // tests can write any JSON type.
  for (const auto& [k, v] : members) s += (s.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
  return s + "}";
}

// Reading checks only the JSON types of these values, so "AA==" and empty strings parse; their
// content is checked when the file is opened.
std::vector<std::pair<std::string, std::string>> v2_members() {
  return {{"version", "2"},         {"kdf_mem_kib", "8"},     {"kdf_iterations", "1"},
          {"kdf_parallelism", "1"}, {"pw_salt", "\"AA==\""},  {"pw_nonce", "\"AA==\""},
          {"pw_wrap", "\"AA==\""},  {"rec_salt", "\"\""},     {"rec_nonce", "\"\""},
          {"rec_wrap", "\"\""},     {"data_nonce", "\"\""},   {"data_ct", "\"\""}};
}

TEST(TotpFile, ReadingRules) {
  // Replaces one member's value in place, keeping the key order.
  auto with = [](std::string key, std::string value) {
    auto m = v2_members();
    for (auto& [k, v] : m) {
      if (k == key) v = value;
    }
    return object_of(m);
  };
  auto without = [](std::initializer_list<std::string> keys) {
    auto m = v2_members();
    std::erase_if(m, [&](const auto& kv) { return std::find(keys.begin(), keys.end(), kv.first) != keys.end(); });
    return object_of(m);
  };
  // Inserts after the fourth member, so plus("version", ...) gives a second "version" key.
  auto plus = [](std::string key, std::string value) {
    auto m = v2_members();
    m.insert(m.begin() + 3, {key, value});
    return object_of(m);
  };
  const struct {
    std::string text;
    bool v2_reads;
  } cases[] = {
      {object_of(v2_members()), true},
      {object_of(v2_members()) + " \t\r\n", true},
      {plus("level", "{\"any\":[1,null]}"), true},  // unknown keys are skipped
      {without({"rec_salt", "rec_nonce", "rec_wrap"}), true},
      {without({"data_ct"}), false},
      {without({"version"}), false},
      {plus("version", "2"), false},  // given twice
      {with("version", "\"2\""), false},
      {with("version", "2.0"), false},
      {with("kdf_mem_kib", "-8"), false},
      {with("kdf_mem_kib", "4294967296"), false},
      {with("rec_salt", "null"), false},
      {object_of(v2_members()) + "x", false},
      {object_of(v2_members()) + "{}", false},
      {"", false},
      {"[2,8,1,1,\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]", true},
      {"[2,8,1,1,\"\",\"\",\"\",\"\",\"\",\"\",\"\"]", false},  // eleven values
  };
  // In short: keys after "version" may be unknown, the three rec fields may be missing, version
  // and data_ct are required, numbers must be plain unsigned 32-bit integers, nothing but white
  // space may follow the object, and a twelve-value array reads by position.
  for (const auto& c : cases) {
    EXPECT_EQ(deserialize_totp_file_v2(bytes(c.text)).has_value(), c.v2_reads) << c.text;
  }
  // The reader takes any version number; choosing what to do with it is left to its caller.
  EXPECT_EQ(deserialize_totp_file_v2(bytes(with("version", "3")))->version, 3u);
  // Fields stay as read, so text that is not Base64 still parses here.
  EXPECT_EQ(deserialize_totp_file_v2(bytes(with("rec_wrap", "\"x\"")))->rec_wrap, "x");
}

TEST(TotpFile, VersionProbe) {
  const struct {
    std::string text;
    std::optional<std::uint32_t> version;
  } cases[] = {
      {R"({"version":2,"anything":[1,2]})", 2},
      {R"({"version":3})", 3},
      {R"({"kdf_mem_kib":8,"version":1})", 1},
      {"[1]", 1},
      {"[2,8,1,1,\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]", std::nullopt},  // array form never opens
      {R"({"kdf_mem_kib":8,"salt":""})", std::nullopt},                   // version 1 without "version"
      {R"({"version":"2"})", std::nullopt},
      {R"({"version":2.0})", std::nullopt},
      {R"({"version":2,"version":2})", std::nullopt},
      {R"({"version":2} x)", std::nullopt},
      {"", std::nullopt},
      {"2", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = read_totp_version(bytes(c.text));
    if (c.version) {
      EXPECT_EQ(v, *c.version) << c.text;
    } else {
      // Any text the probe cannot read is reported as TotpCorrupt.
      EXPECT_EQ(v, std::unexpected(TotpError::TotpCorrupt)) << c.text;
    }
  }
}

TEST(TotpFile, VersionOneAndPayloadReaders) {
  // Version 1 keys may come in any order, and the ciphertext stays Base64 text.
  auto v1 = deserialize_totp_file_v1(
      bytes(R"({"ciphertext":"Yw==","version":1,"salt":"cw==","nonce":"bg==","kdf_mem_kib":64,)"
            R"("kdf_iterations":2,"kdf_parallelism":1})"));
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->kdf_mem_kib, 64u);
  EXPECT_EQ(v1->ciphertext, "Yw==");
  // A version 1 object without its version and kdf keys is refused.
  EXPECT_FALSE(deserialize_totp_file_v1(bytes(R"({"salt":"","nonce":"","ciphertext":""})")));

  // An entry is either an array of id, label, issuer, secret, digits and period, or an object with
  // those keys in any order and extra keys skipped.
  auto data = deserialize_totp_data(
      bytes(R"({"entries":[["i","l","s","SECRET",6,30],{"period":4294967295,"digits":0,"secret":"S",)"
            R"("issuer":"","label":"","id":"j","extra":true}]})"));
  ASSERT_TRUE(data);
  ASSERT_EQ(data->entries.size(), 2u);
  EXPECT_EQ(data->entries[0].secret, std::string_view("SECRET"));
  EXPECT_EQ(data->entries[1].period, 4294967295u);  // any u32 reads; codes clamp it
  EXPECT_EQ(data->entries[1].digits, 0u);
  // Refused: no entries key, null entries, an object entry missing fields, a five-value array, and
  // a stray bracket after the object.
  for (std::string_view bad : {R"({})", R"({"entries":null})", R"({"entries":[{"id":"i"}]})",
                               R"({"entries":[["i","l","s","S",6]]})", R"({"entries":[]}])"}) {
    EXPECT_FALSE(deserialize_totp_data(bytes(bad))) << bad;
  }
}

TEST(TotpFile, OpenRefusesDamagedFields) {
  TempDir dir;
  TotpUnlocked store = make_store("pw", two_entries());
  // Saving recovery fields lets damage to rec_nonce be checked as well.
  store.rec_wrap = WrappedKey{{1}, {2}, {3}};
  ASSERT_TRUE(save_totp_file(dir / "totp.keldra", store));
  const TotpFileV2 good = read_v2(dir / "totp.keldra");
  ASSERT_TRUE(open_totp_file(good, store.data_key));

  auto b64 = [](std::size_t n) { return base64_encode(std::vector<std::uint8_t>(n, 7)); };
  // Each change damages one field: padding removed or a line break added to Base64, text that is
  // not Base64, a nonce one byte off 24, ciphertext shorter than the 16-byte tag, and a changed
  // ciphertext character.
  std::vector<std::pair<const char*, std::function<void(TotpFileV2&)>>> damage = {
      {"pw_salt unpadded", [](TotpFileV2& f) { f.pw_salt.erase(f.pw_salt.find('=')); }},
      {"pw_wrap line break", [](TotpFileV2& f) { f.pw_wrap.insert(4, "\n"); }},
      {"rec_nonce not Base64", [](TotpFileV2& f) { f.rec_nonce = "*"; }},
      {"data_nonce 23 bytes", [&](TotpFileV2& f) { f.data_nonce = b64(23); }},
      {"data_nonce 25 bytes", [&](TotpFileV2& f) { f.data_nonce = b64(25); }},
      {"data_ct under the tag", [&](TotpFileV2& f) { f.data_ct = b64(15); }},
      {"data_ct altered", [](TotpFileV2& f) { f.data_ct[5] = f.data_ct[5] == 'A' ? 'B' : 'A'; }},
  };
  for (auto& [what, change] : damage) {
    TotpFileV2 f = good;
    change(f);
    EXPECT_EQ(test::error_of(open_totp_file(f, store.data_key)), TotpError::TotpCorrupt) << what;
  }
  // A different key is also reported as TotpCorrupt, not as a wrong password.
  SecretBytes wrong_key(32);
  EXPECT_EQ(test::error_of(open_totp_file(good, wrong_key)), TotpError::TotpCorrupt);

  // An empty rec_wrap means no recovery key, whatever its two companions hold.
  TotpFileV2 f = good;
  f.rec_wrap.clear();
  f.rec_salt = "not Base64 at all";
  auto opened = open_totp_file(f, store.data_key);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->rec_wrap);
}

TEST(TotpFile, UnknownKeysAreGoneAfterTheNextSave) {
  TempDir dir;
  const auto path = dir / "totp.keldra";
  TotpUnlocked store = make_store("pw");
  ASSERT_TRUE(save_totp_file(path, store));
  std::string text = test::read_file(path);
  // An unknown key is added after "{"; opening skips it and the next save writes only the known
  // keys.
  text.insert(1, "\n  \"level\": \"fort\",");
  test::write_file(path, text);
  auto opened = open_totp_file(read_v2(path), store.data_key);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(save_totp_file(path, *opened));
  EXPECT_EQ(test::read_file(path).find("level"), std::string::npos);
}

TEST(TotpFile, FailedRenameKeepsTheTargetAndTheNextSaveRecovers) {
  using Op = test::FaultyFileOps::Op;
  TempDir dir;
  const auto path = dir / "totp.keldra";
  TotpUnlocked store = make_store("pw");
  ASSERT_TRUE(save_totp_file(path, store));
  const std::string before = test::read_file(path);

  store.entries.push_back(make_entry("new"));
  {
    test::FaultyFileOps faulty;
    faulty.fail(Op::Rename, 0);
    ScopedFileOps scoped(faulty);
    // A failed rename returns Io, leaves the target file as it was and removes the temporary file,
    // so the next save can run.
    EXPECT_EQ(save_totp_file(path, store), std::unexpected(TotpError::Io));
  }
  EXPECT_EQ(test::read_file(path), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "totp.keldra.tmp"));

  ASSERT_TRUE(save_totp_file(path, store));
  EXPECT_NE(test::read_file(path), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "totp.keldra.tmp"));
}

TEST(TotpFile, SaveRefusesAFileOverTheReadCap) {
  TempDir dir;
  const auto path = dir / "totp.keldra";
  TotpUnlocked store = make_store("pw");
  ASSERT_TRUE(save_totp_file(path, store));
  const std::string before = test::read_file(path);
  // 12.6 MB of payload grows past 16 MiB once sealed and Base64-encoded.
  store.entries.push_back(make_entry("big"));
  store.entries.back().label.assign(12'600'000, 'x');
  // The save is refused before anything replaces the file, so its bytes stay as before.
  EXPECT_EQ(save_totp_file(path, store), std::unexpected(TotpError::Io));
  EXPECT_EQ(test::read_file(path), before);
  // Just under the cap still saves and reads back.
  store.entries.back().label.assign(12'000'000, 'x');
  ASSERT_TRUE(save_totp_file(path, store));
  // Each successful save stays within kTotpFileLimit, so the file can be read back.
  EXPECT_LE(std::filesystem::file_size(path), kTotpFileLimit);
}

}  // namespace
}  // namespace keldra
