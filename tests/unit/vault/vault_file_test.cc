/*
 * Tests for reading and writing the vault file. There is a cheap version peek, a structure-only
 * reader for each version, and helpers that read one key (`level`, `rec_wrap`) from a damaged
 * file. There is also a read capped at a size limit and `open_v2`, which unwraps and authenticates
 * before parsing content. Files from another writer must open to the same records. `save_vault`
 * writes a fixed pretty layout to a temp file beside the target and renames it, and
 * `FaultyFileOps` or a failing random source injected through scoped overrides shows that any
 * failed step leaves the old file in place.
 */
#include "vault/vault_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "base/codec.h"
#include "support/test_support.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

using test::FaultyFileOps;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// What the fixture generator used (tests/fixtures/vault/make_fixtures.py).
constexpr std::string_view kPassword = "Mot de passe ☃ v2";
constexpr std::string_view kPasswordV1 = "Ancien mot de passe ☃";
constexpr std::string_view kRecoveryTyped = "mfrg gzdf mztw q2lk nnwg 23tp obyx e4zt";
// Cost of the recovery wrap in the recovery fixture; it differs from the password cost, so a
// recovery key is always unwrapped under this cost rather than the file's `kdf_*` members.
constexpr KdfParams kRecoveryCost{65536, 3, 1};
// Password-wrap cost of every version-2 fixture, checked against `u->kdf` when they open, and of
// `small_vault`'s wraps, so key derivation stays cheap in tests.
constexpr KdfParams kSmallCost{64, 1, 1};

// The span points into the string's own storage, so the string must outlive every use of the span;
// each caller keeps its text alive across the parse.
std::span<const std::uint8_t> bytes(std::string_view s) { return as_bytes(s); }

std::string fixture(std::string_view name) {
  // A missing fixture is reported as a non-fatal failure that names the path, and the test goes on
  // with whatever `read_file` returns.
  const fs::path p = fs::path(KELDRA_VAULT_FIXTURES) / name;
  EXPECT_TRUE(fs::exists(p)) << p;
  return read_file(p);
}

SecretBytes fixture_data_key() {
  // Each pair of hex digits becomes one byte, so the 64 digits give a 32-byte key; the unwrapped
  // key of every fixture is compared against it.
  std::vector<std::uint8_t> k;
  const std::string_view hex = "af4718c2a1af6bc0114755148c4e16ec62bf87c4730169550c672c29eacbbd03";
  for (std::size_t i = 0; i < hex.size(); i += 2) k.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return SecretBytes(std::span<const std::uint8_t>(k));
}

VaultFileV2 parse_v2_or_die(std::string_view text) {
  // Despite its name, it does not stop the test: a failed parse is recorded with the parser's
  // message and a default `VaultFileV2` is returned, whose empty fields make the later checks
  // fail.
  auto f = parse_vault_file_v2(bytes(text));
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().message());
  return f ? *f : VaultFileV2{};
}

// The data key of a fixture, through its password wrap.
SecretBytes unwrap_fixture(const VaultFileV2& f) {
  auto pw = decode_wrapped(f.pw_salt, f.pw_nonce, f.pw_wrap);
  EXPECT_TRUE(pw.has_value());
  // The wrap is opened under the file's own KDF members rather than a constant, so the helper fits
  // fixtures of any cost.
  auto key = unwrap_key(as_bytes(kPassword), {f.kdf_mem_kib, f.kdf_iterations, f.kdf_parallelism}, *pw);
  EXPECT_TRUE(key.has_value());
  return key ? std::move(*key) : SecretBytes{};
}

// The content every fixture holds, whatever form it was written in.
void expect_fixture_content(const VaultData& d) {
  // A fatal assertion here returns only from this helper, and the calling test keeps running after
  // it.
  ASSERT_EQ(d.entries.size(), 2u);
  const Entry& login = d.entries[0];
  EXPECT_EQ(login.id, std::string_view("AAECAwQFBgcICQoL"));
  EXPECT_EQ(login.name, std::string_view("Banque ☃"));
  EXPECT_EQ(login.password, std::string_view("p@ss \"q\" \\ /é"));
  // The note holds a newline and a control byte, so the content must round-trip escaped
  // characters, not only plain text.
  EXPECT_EQ(login.note, std::string_view("ligne 1\nligne 2\x01"));
  EXPECT_EQ(login.group, std::string_view("Finance"));
  EXPECT_EQ(login.modified, 1700000000);
  EXPECT_TRUE(login.favorite);
  EXPECT_EQ(login.kind, std::string_view("login"));
  ASSERT_EQ(login.fields.size(), 2u);
  EXPECT_EQ(login.fields[0].label, std::string_view("PIN"));
  EXPECT_EQ(login.fields[0].value, std::string_view("1234"));
  EXPECT_TRUE(login.fields[0].secret);
  EXPECT_FALSE(login.fields[1].secret);
  EXPECT_EQ(login.password_modified, 1690000000);
  EXPECT_TRUE(login.autofill);
  EXPECT_EQ(login.updated_at, 1700000001);
  EXPECT_FALSE(login.deleted);

  const Entry& note = d.entries[1];
  EXPECT_EQ(note.note, std::string_view("texte"));
  // The second entry checks the values a record has when optional members are empty: no group, no
  // kind, no fields, a zero `modified` and no favorite.
  EXPECT_TRUE(note.group.empty());
  EXPECT_TRUE(note.kind.empty());
  EXPECT_TRUE(note.fields.empty());
  EXPECT_EQ(note.modified, 0);
  EXPECT_FALSE(note.favorite);

  ASSERT_EQ(d.groups.size(), 2u);
  EXPECT_EQ(d.groups[1], std::string_view("Perso"));
  ASSERT_EQ(d.fav_groups.size(), 1u);
  ASSERT_EQ(d.browsers.size(), 1u);
  EXPECT_EQ(d.browsers[0].label, std::string_view("Chromium"));
  EXPECT_EQ(d.browsers[0].created, 1700000100);
}

std::string compact(const VaultData& d) {
  // Serialises through `write_vault_data` to give a single form for comparing content across
  // fixtures and saves; on failure it records the error and returns an empty string.
  auto w = write_vault_data(d);
  EXPECT_TRUE(w.has_value());
  return w ? std::string(w->view()) : std::string();
}

// A small vault of our own, with a cheap password wrap.
Unlocked small_vault(bool with_recovery) {
  Unlocked u;
  // The level "fort", `kSmallCost` and the fixtures' data key, with a password wrap under "pw"
  // and, if asked, a recovery wrap under "REC"; the one entry's password "secret" is what the save
  // test searches for to prove the content is sealed.
  u.level = "fort";
  u.kdf = kSmallCost;
  u.key = fixture_data_key();
  u.pw = *wrap_key(as_bytes("pw"), kSmallCost, u.key.span());
  if (with_recovery) u.rec = *wrap_key(as_bytes("REC"), kSmallCost, u.key.span());
  auto data = parse_vault_data(bytes(
      R"({"entries":[{"id":"AAAAAAAAAAAAAAAA","name":"n","username":"u","password":"secret","url":"","note":""}],)"
      R"("groups":["g"]})"));
  EXPECT_TRUE(data.has_value());
  u.data = std::move(*data);
  return u;
}

// ---------------------------------------------------------------- readers

TEST(ParsePeek, ReadsVersionOfAnyVaultObjectAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> version;
  } cases[] = {
      {R"({"version":2})", 2},
      {" \t\r\n{\"data_ct\":[1,{\"a\":null}],\"version\":1,\"x\":\"y\"}\n ", 1},
      {R"({"version":3})", 3},
      {R"({"version":4294967295})", 4294967295u},
      {R"({"version":"2"})", std::nullopt},
      {R"({"version":2.5})", std::nullopt},
      {R"({"version":2.0})", std::nullopt},
      {R"({"version":-1})", std::nullopt},
      {R"({"version":4294967296})", std::nullopt},
      {R"({"version":null})", std::nullopt},
      {R"({"version":2,"version":2})", std::nullopt},
      {R"({"level":"normal"})", std::nullopt},
      {R"([2])", std::nullopt},
      {R"({"version":2} x)", std::nullopt},
      {R"({"version":2)", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{\"version\":2}", std::nullopt},
  };
  // A version is accepted only as a JSON integer from 0 to 4294967295, given once, in a top-level
  // object with nothing but whitespace after it. So 2.0, 4294967296, a repeated version and a
  // leading byte-order mark all fail, while version 3 still peeks as 3. Every refusal is Corrupt.
  for (const auto& c : cases) {
    auto v = parse_peek(bytes(c.text));
    if (c.version) {
      ASSERT_TRUE(v.has_value()) << c.text;
      EXPECT_EQ(*v, *c.version) << c.text;
    } else {
      ASSERT_FALSE(v.has_value()) << c.text;
      EXPECT_EQ(v.error(), VaultError::Corrupt) << c.text;
    }
  }
}

// A version-2 text built from members, so each case changes one thing.
std::string v2_text(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string s = "{";
  // Members are joined in the given order with commas and no spaces; a comma goes in only once `s`
  // holds more than the opening brace. So {{"a","1"},{"b","2"}} gives {"a":1,"b":2}. Values are
  // raw JSON, so callers quote text themselves.
  for (const auto& [k, v] : members) s += (s.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
  return s + "}";
}

std::vector<std::pair<std::string, std::string>> v2_members() {
  // The full set of version-2 members with the right JSON type each. The structure reader never
  // decodes the text values, so short text suffices.
  return {{"version", "2"},          {"level", "\"parano\""},   {"kdf_mem_kib", "64"},
          {"kdf_iterations", "1"},   {"kdf_parallelism", "1"},  {"pw_salt", "\"AA==\""},
          {"pw_nonce", "\"AA==\""},  {"pw_wrap", "\"AA==\""},   {"rec_salt", "\"AQ==\""},
          {"rec_nonce", "\"AQ==\""}, {"rec_wrap", "\"AQ==\""},  {"data_nonce", "\"Ag==\""},
          {"data_ct", "\"Aw==\""}};
}

TEST(ParseVaultFileV2, ChecksStructureOnly) {
  using Members = std::vector<std::pair<std::string, std::string>>;
  // `without` drops a member, `with` replaces a value, `plus` appends one (possibly a second copy
  // of a key) and `reversed` flips the order. Each starts again from `v2_members`, so a case
  // differs from the valid text by one change.
  auto without = [](std::string_view key) {
    Members m = v2_members();
    std::erase_if(m, [&](const auto& p) { return p.first == key; });
    return m;
  };
  auto with = [](std::string_view key, std::string value) {
    Members m = v2_members();
    for (auto& p : m)
      if (p.first == key) p.second = value;
    return m;
  };
  auto plus = [](std::string key, std::string value) {
    Members m = v2_members();
    m.emplace_back(std::move(key), std::move(value));
    return m;
  };
  auto reversed = [] {
    Members m = v2_members();
    std::reverse(m.begin(), m.end());
    return m;
  };
  struct Case {
    std::string name;
    Members members;
    bool ok;
  } cases[] = {
      {"as written", v2_members(), true},
      {"keys reversed", reversed(), true},
      {"no level", without("level"), true},
      {"no rec_wrap", without("rec_wrap"), true},
      {"unknown key", plus("extra", R"({"a":[true,null,1.5e3]})"), true},
      {"pw_wrap not Base64", with("pw_wrap", "\"not base64!\""), true},
      {"version 3", with("version", "3"), true},
      {"no data_ct", without("data_ct"), false},
      {"no kdf_iterations", without("kdf_iterations"), false},
      {"version twice", plus("version", "2"), false},
      {"rec_salt twice", plus("rec_salt", "\"\""), false},
      {"negative cost", with("kdf_mem_kib", "-64"), false},
      {"fractional cost", with("kdf_parallelism", "1.5"), false},
      {"cost over 32 bits", with("kdf_mem_kib", "4294967296"), false},
      {"null level", with("level", "null"), false},
      {"null rec_wrap", with("rec_wrap", "null"), false},
      {"number for a text", with("pw_salt", "5"), false},
      {"text for a number", with("kdf_iterations", "\"1\""), false},
  };
  // Structure parsing accepts any order, unknown keys, a missing level or recovery member, text
  // that is not Base64, and version 3. It refuses missing required members, any duplicate, null,
  // wrong JSON types, and costs that are negative, fractional or wider than 32 bits.
  for (const auto& c : cases) {
    const std::string text = v2_text(c.members);
    auto f = parse_vault_file_v2(bytes(text));
    EXPECT_EQ(f.has_value(), c.ok) << c.name;
  }

  auto defaults = parse_vault_file_v2(bytes(v2_text(without("level"))));
  ASSERT_TRUE(defaults);
  // A missing level is read as "normal".
  EXPECT_EQ(defaults->level, "normal");
  // Every text member may be empty, and when no `rec_*` member is present all three recovery
  // fields come back empty.
  auto no_rec = parse_vault_file_v2(bytes(v2_text({{"version", "2"}, {"kdf_mem_kib", "8"}, {"kdf_iterations", "1"},
                                                   {"kdf_parallelism", "1"}, {"pw_salt", "\"\""},
                                                   {"pw_nonce", "\"\""}, {"pw_wrap", "\"\""},
                                                   {"data_nonce", "\"\""}, {"data_ct", "\"\""}})));
  ASSERT_TRUE(no_rec);
  EXPECT_TRUE(no_rec->rec_salt.empty() && no_rec->rec_nonce.empty() && no_rec->rec_wrap.empty());

  // Reversed order still fills each field by its key, not by its position.
  auto all = parse_vault_file_v2(bytes(v2_text(reversed())));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->level, "parano");
  EXPECT_EQ(all->kdf_mem_kib, 64u);
  EXPECT_EQ(all->rec_wrap, "AQ==");
  EXPECT_EQ(all->data_ct, "Aw==");
}

TEST(IsVaultFile, FollowsTheVersionsReader) {
  struct Case {
    std::string_view name;
    std::string text;
    bool vault;
  } cases[] = {
      {"version 2", v2_text(v2_members()), true},
      {"version 1 fixture", fixture("v1.keldra"), true},
      {"version 2 fixture", fixture("v2.keldra"), true},
      {"bad Base64 is still structure", fixture("bad_base64.keldra"), true},
      {"duplicate key", fixture("duplicate_key.keldra"), false},
      {"version 3", R"({"version":3,"level":"x"})", false},
      {"version 1 without salt", R"({"version":1,"kdf_mem_kib":8,"kdf_iterations":1,"kdf_parallelism":1,)"
                                 R"("nonce":"","ciphertext":""})",
       false},
      {"version 2 read as version 1", R"({"version":1,"kdf_mem_kib":8,"kdf_iterations":1,"kdf_parallelism":1,)"
                                      R"("pw_salt":"","pw_nonce":"","pw_wrap":"","data_nonce":"","data_ct":""})",
       false},
      {"not JSON", "vault", false},
  };
  // `is_vault_file` answers true for valid structures of versions 1 and 2, even with bad Base64.
  // It answers false for a duplicate key, an unknown version, a version-1 file without its salt,
  // version-2 members labelled version 1, and text that is not JSON.
  for (const auto& c : cases) EXPECT_EQ(is_vault_file(bytes(c.text)), c.vault) << c.name;
}

// ------------------------------------------------------------ capped read

TEST(VaultReadLimited, CapsAtTheLimitAndRefusesWhatIsNoFile) {
  TempDir dir;
  // A real vault file padded to exactly 16 MiB still reads and parses.
  std::string text = fixture("v2.keldra");
  // Padding is trailing whitespace, which the version-2 reader accepts, so the limit alone decides
  // whether this file is read.
  text.resize(kVaultReadLimit, ' ');
  write_file(dir / "exact.keldra", text);
  auto exact = vault_read_limited(dir / "exact.keldra", kVaultReadLimit);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), kVaultReadLimit);
  EXPECT_TRUE(parse_vault_file_v2(exact->span()).has_value());

  // One byte over the limit is refused as Corrupt, and `read_level` falls back to "normal" for it.
  text.push_back(' ');
  write_file(dir / "over.keldra", text);
  EXPECT_EQ(vault_read_limited(dir / "over.keldra", kVaultReadLimit).error(), VaultError::Corrupt);
  EXPECT_EQ(read_level(dir / "over.keldra"), "normal");

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A FIFO, a missing path and a directory each give Internal, which keeps them apart from the
  // Corrupt answer for an oversized file.
  EXPECT_EQ(vault_read_limited(dir / "fifo", kVaultReadLimit).error(), VaultError::Internal);
  EXPECT_EQ(read_level(dir / "fifo"), "normal");
  EXPECT_EQ(vault_read_limited(dir / "missing", kVaultReadLimit).error(), VaultError::Internal);
  EXPECT_EQ(vault_read_limited(dir.path(), kVaultReadLimit).error(), VaultError::Internal);

  FaultyFileOps faulty;
  // Index 0 fails the first read call made while the scope lasts, so even the readable exact-size
  // file reports Internal.
  faulty.fail(FaultyFileOps::Op::Read, 0);
  ScopedFileOps scoped(faulty);
  EXPECT_EQ(vault_read_limited(dir / "exact.keldra", kVaultReadLimit).error(), VaultError::Internal);
}

// ------------------------------------------------------ level and recovery

TEST(ReadLevelAndRecovery, LookOnlyAtTheirKey) {
  TempDir dir;
  struct Case {
    std::string_view name;
    std::string text;
    std::string level;
    bool recovery;
  } cases[] = {
      {"damaged other keys", R"({"version":"two","level":"fort","pw_wrap":null})", "fort", false},
      {"level a number", R"({"version":2,"level":2})", "normal", false},
      {"empty level", R"({"level":""})", "", false},
      {"no level", R"({"version":2})", "normal", false},
      {"last level counts", R"({"level":"fort","level":"parano"})", "parano", false},
      {"later level not a text", R"({"level":"fort","level":null})", "normal", false},
      {"not an object", R"(["level","fort"])", "normal", false},
      {"trailing bytes", R"({"level":"fort","rec_wrap":"x"},)", "normal", false},
      {"nested level only", R"({"a":{"level":"fort","rec_wrap":"x"}})", "normal", false},
      {"rec_wrap not Base64", R"({"rec_wrap":"not base64!"})", "normal", true},
      {"rec_wrap empty", R"({"level":"Fort","rec_wrap":""})", "Fort", false},
      {"rec_wrap a number", R"({"rec_wrap":1})", "normal", false},
      {"version 1 fixture", fixture("v1.keldra"), "fort", false},
      {"recovery fixture", fixture("v2_recovery.keldra"), "parano", true},
  };
  // `read_level` returns the last `level` only when the whole text is one JSON object and that
  // last value is text; otherwise it returns "normal", and it keeps an empty text as it is.
  // `file_has_recovery` is true only for a non-empty top-level `rec_wrap` text, whether or not it
  // is Base64. Damage to other keys is ignored.
  for (const auto& c : cases) {
    write_file(dir / "vault.keldra", c.text);
    EXPECT_EQ(read_level(dir / "vault.keldra"), c.level) << c.name;
    EXPECT_EQ(file_has_recovery(dir / "vault.keldra"), c.recovery) << c.name;
  }
  // A missing file reads as level "normal" with no recovery.
  EXPECT_EQ(read_level(dir / "missing"), "normal");
  EXPECT_FALSE(file_has_recovery(dir / "missing"));
}

// ------------------------------------------------------------ interop

TEST(Fixtures, VersionTwoFilesOfAnotherWriterOpen) {
  struct Case {
    std::string_view file;
    std::string_view level;
    bool recovery;
  } cases[] = {
      {"v2.keldra", "normal", false},
      {"v2_recovery.keldra", "parano", true},
      {"v2_reordered.keldra", "fort", false},
      {"v2_array.keldra", "normal", false},
  };
  std::string first_content;
  // Each of the four version-2 forms must peek as 2, unwrap to the fixtures' data key, open under
  // `kSmallCost` with its own level and recovery state, and hold the shared content.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = fixture(c.file);
    ASSERT_EQ(parse_peek(bytes(text)), 2u);
    VaultFileV2 f = parse_v2_or_die(text);
    SecretBytes key = unwrap_fixture(f);
    EXPECT_EQ(key, fixture_data_key());
    // `open_v2` takes the key by move, so later comparisons call `fixture_data_key()` again
    // instead of reusing `key`.
    auto u = open_v2(f, std::move(key));
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->level, c.level);
    EXPECT_EQ(u->kdf, kSmallCost);
    EXPECT_EQ(u->rec.has_value(), c.recovery);
    EXPECT_EQ(u->key, fixture_data_key());
    expect_fixture_content(u->data);
    // Every form reads to the same records.
    if (first_content.empty()) first_content = compact(u->data);
    EXPECT_EQ(compact(u->data), first_content);
  }
}

TEST(Fixtures, RecoveryWrapOpensWithTheTypedKey) {
  VaultFileV2 f = parse_v2_or_die(fixture("v2_recovery.keldra"));
  auto u = open_v2(f, unwrap_fixture(f));
  ASSERT_TRUE(u.has_value());
  ASSERT_TRUE(u->rec.has_value());
  // The typed key, written in spaced groups, is normalised before it is used as KDF input, and it
  // is derived under `kRecoveryCost`.
  auto key = unwrap_key(normalize_recovery_key(kRecoveryTyped).bytes(), kRecoveryCost, *u->rec);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, fixture_data_key());
}

TEST(Fixtures, VersionOneFileOpensUnderItsOwnCost) {
  const std::string text = fixture("v1.keldra");
  ASSERT_EQ(parse_peek(bytes(text)), 1u);
  // Version 1 has no wrap: the content key comes from the password under the file's own cost (128,
  // 2, 2 here), and that key opens the single nonce and ciphertext directly.
  auto f = parse_vault_file_v1(bytes(text));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->level, "fort");
  const KdfParams cost{f->kdf_mem_kib, f->kdf_iterations, f->kdf_parallelism};
  EXPECT_EQ(cost, (KdfParams{128, 2, 2}));
  auto salt = base64_decode(f->salt);
  auto nonce = base64_decode(f->nonce);
  auto ct = base64_decode(f->ciphertext);
  ASSERT_TRUE(salt && nonce && ct);
  auto key = derive_key(as_bytes(kPasswordV1), salt->span(), cost);
  ASSERT_TRUE(key.has_value());
  auto plain = aead_open(key->span(), nonce->span(), ct->span());
  ASSERT_TRUE(plain.has_value());
  auto data = parse_vault_data(plain->span());
  ASSERT_TRUE(data.has_value());
  expect_fixture_content(*data);
}

TEST(Fixtures, DamagedFilesFailAsTheirDamage) {
  // Structure intact, Base64 not: opens as Corrupt.
  VaultFileV2 bad = parse_v2_or_die(fixture("bad_base64.keldra"));
  EXPECT_EQ(open_v2(bad, unwrap_fixture(bad)).error(), VaultError::Corrupt);
  // A 23-byte data nonce cannot open the content.
  VaultFileV2 shortn = parse_v2_or_die(fixture("short_nonce.keldra"));
  EXPECT_EQ(open_v2(shortn, unwrap_fixture(shortn)).error(), VaultError::WrongPassword);
  // A key given twice: the version can still be read, the file cannot.
  const std::string dup = fixture("duplicate_key.keldra");
  // A version given twice is refused by the peek (see ParsePeek), so this fixture's repeated key
  // is another member; the peek answers 2 while the full reader refuses the file and reports the
  // Duplicate kind.
  EXPECT_EQ(parse_peek(bytes(dup)), 2u);
  auto refused = parse_vault_file_v2(bytes(dup));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, json::ErrorKind::Duplicate);
}

// ------------------------------------------------------------ open_v2

TEST(OpenV2, MapsEachFailure) {
  const VaultFileV2 good = parse_v2_or_die(fixture("v2.keldra"));
  // Copies the good file and applies one change, so each case differs from a file that opens in a
  // single field.
  auto changed = [&](auto change) {
    VaultFileV2 f = good;
    change(f);
    return f;
  };
  // Content that opens under the key but is no VaultData.
  auto sealed = aead_seal(fixture_data_key().span(), as_bytes(R"({"entries":{}})"));
  ASSERT_TRUE(sealed.has_value());

  struct Case {
    std::string_view name;
    VaultFileV2 file;
    SecretBytes key;
    std::optional<VaultError> error;
  } cases[] = {
      {"wrong key", good, SecretBytes(as_bytes("0123456789abcdef0123456789abcdef")), VaultError::WrongPassword},
      {"short key", good, SecretBytes(as_bytes("short")), VaultError::WrongPassword},
      {"pw_wrap not Base64", changed([](auto& f) { f.pw_wrap = "***"; }), fixture_data_key(), VaultError::Corrupt},
      {"pw_salt unpadded", changed([](auto& f) { f.pw_salt.pop_back(); }), fixture_data_key(), VaultError::Corrupt},
      {"rec_wrap damaged", changed([](auto& f) { f.rec_wrap = "A"; }), fixture_data_key(), VaultError::Corrupt},
      {"rec_salt damaged, no rec_wrap", changed([](auto& f) { f.rec_salt = "not base64"; }), fixture_data_key(),
       std::nullopt},
      {"data_nonce not Base64", changed([](auto& f) { f.data_nonce = "-_-_"; }), fixture_data_key(),
       VaultError::Corrupt},
      {"data_ct flipped", changed([](auto& f) { f.data_ct[5] = f.data_ct[5] == 'A' ? 'B' : 'A'; }),
       fixture_data_key(), VaultError::WrongPassword},
      {"content not VaultData", changed([&](auto& f) {
         f.data_nonce = base64_encode(sealed->nonce);
         f.data_ct = base64_encode(sealed->ciphertext);
       }),
       fixture_data_key(), VaultError::Corrupt},
  };
  // Iterated by non-const reference because each case's key is moved into `open_v2`. Wrong or
  // short keys and failed authentication give WrongPassword, and Base64 damage in any field that
  // is used gives Corrupt. A damaged `rec_salt` is ignored when the fixture has no `rec_wrap`, and
  // the file then opens without recovery.
  for (auto& c : cases) {
    auto u = open_v2(c.file, std::move(c.key));
    if (c.error) {
      ASSERT_FALSE(u.has_value()) << c.name;
      EXPECT_EQ(u.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(u.has_value()) << c.name;
      EXPECT_FALSE(u->rec.has_value()) << c.name;
    }
  }
}

// Content that is not authentic is refused before a byte of it is read:
// whatever Base64 character of a megabyte's ciphertext, its tag or its
// nonce is changed, unlocking and open_v2 answer WrongPassword and the
// content's parser never runs.
TEST(OpenV2, TamperedContentIsRefusedBeforeItIsRead) {
  TempDir dir;
  Unlocked u = small_vault(false);
  // The password wrap is redone under `kPassword` so that `VaultState::unlock_vault_file` can open
  // the saved file as well.
  u.pw = *wrap_key(as_bytes(kPassword), kSmallCost, u.key.span());
  const Entry first = u.data.entries[0];
  // 4000 copies with 250-byte notes push the ciphertext past 1 MiB, which the assertion below
  // checks.
  for (int i = 0; i < 4000; ++i) {
    Entry& e = u.data.entries.emplace_back(first);
    e.id = "id" + std::to_string(i);
    e.note = SecretString(std::string_view(std::string(250, 'n')));
  }
  const fs::path path = dir / "vault.keldra";
  ASSERT_TRUE(save_vault(path, u).has_value());
  const std::string good = read_file(path);
  const VaultFileV2 f = parse_v2_or_die(good);
  ASSERT_GE(f.data_ct.size(), 1u << 20);
  // Offsets are found by searching the whole file text for each field's value, so a flip can be
  // aimed at the start, middle or end of the ciphertext and inside the nonce.
  const std::size_t ct = good.find(f.data_ct);
  const std::size_t nonce = good.find(f.data_nonce);
  const std::size_t tag = ct + f.data_ct.size() - 8;  // within the last full group
  for (const std::size_t at : {ct, ct + f.data_ct.size() / 2, tag, nonce + 5}) {
    SCOPED_TRACE(at);
    std::string text = good;
    // Swapping 'A' and 'B' keeps the text valid Base64 and changes exactly one decoded value, so
    // only authentication can notice it.
    text[at] = text[at] == 'A' ? 'B' : 'A';
    write_file(path, text);
    // `vault_data_parses` counts runs of the content parser; the count is equal after `open_v2`,
    // the `PendingV2` read-then-open path and a full unlock, so none of the three parsed the
    // tampered content.
    const std::size_t parses = vault_data_parses();
    EXPECT_EQ(open_v2(parse_v2_or_die(text), fixture_data_key()).error(), VaultError::WrongPassword);
    PendingV2 pending;
    ASSERT_TRUE(pending.read(SecretBytes(as_bytes(text))).has_value());
    EXPECT_EQ(pending.open(fixture_data_key()).error(), VaultError::WrongPassword);
    VaultState state;
    EXPECT_EQ(state.unlock_vault_file(path, kPassword).error(), VaultError::WrongPassword);
    EXPECT_EQ(vault_data_parses(), parses);
  }
  // As written, it is read once by each.
  write_file(path, good);
  const std::size_t parses = vault_data_parses();
  ASSERT_TRUE(open_v2(f, fixture_data_key()).has_value());
  VaultState state;
  ASSERT_TRUE(state.unlock_vault_file(path, kPassword).has_value());
  // The intact file adds exactly two parses: one for `open_v2` and one for the unlock.
  EXPECT_EQ(vault_data_parses(), parses + 2);
}

// ------------------------------------------------------------ save_vault

TEST(SaveVault, WritesThePrettyFileThatReadsBack) {
  TempDir dir;
  // Each missing folder along the path is made by the save.
  const fs::path path = dir / "a" / "b" / "vault.keldra";  // folders made on the way
  for (bool with_recovery : {false, true}) {
    SCOPED_TRACE(with_recovery);
    Unlocked u = small_vault(with_recovery);
    ASSERT_TRUE(save_vault(path, u).has_value());

    const std::string text = read_file(path);
    // `rfind` from 0 is a prefix test: two-space indent, a space after each colon, and the members
    // start in the fixed order.
    EXPECT_EQ(text.rfind("{\n  \"version\": 2,\n  \"level\": \"fort\",\n  \"kdf_mem_kib\": 64,\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 3), "\"\n}");  // no final line break
    std::vector<std::string> keys;
    // Each line opening with a newline, two spaces and a quote starts a key, so the key starts at
    // `at + 4` and runs to the next quote; the list shows the `rec_*` members are written even
    // without recovery, as the empty fields checked below confirm.
    for (std::size_t at = text.find("\n  \""); at != std::string::npos; at = text.find("\n  \"", at + 1)) {
      keys.push_back(text.substr(at + 4, text.find('"', at + 4) - at - 4));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "level", "kdf_mem_kib", "kdf_iterations", "kdf_parallelism",
                                              "pw_salt", "pw_nonce", "pw_wrap", "rec_salt", "rec_nonce", "rec_wrap",
                                              "data_nonce", "data_ct"}));
    EXPECT_EQ(text.find("secret"), std::string::npos);  // content is sealed

    VaultFileV2 f = parse_v2_or_die(text);
    EXPECT_EQ(f.rec_wrap.empty(), !with_recovery);
    EXPECT_EQ(f.rec_salt.empty(), !with_recovery);
    auto back = open_v2(f, fixture_data_key());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->level, "fort");
    EXPECT_EQ(back->kdf, kSmallCost);
    // Both wraps read back unchanged, so a save never rewraps the data key.
    EXPECT_EQ(back->pw, u.pw);
    EXPECT_EQ(back->rec, u.rec);
    EXPECT_EQ(compact(back->data), compact(u.data));
    EXPECT_TRUE(is_vault_file(bytes(text)));
    EXPECT_EQ(file_has_recovery(path), with_recovery);
  }

  // The level is the one text of the file that may need escaping.
  Unlocked odd = small_vault(false);
  // Quote, non-ASCII text, newline, backslash, slash and a control byte all round-trip through
  // escaping; the lone byte "\xff" is not valid UTF-8 and the save is refused as Internal.
  odd.level = "Fort \"é\"\n\\/\x01";
  ASSERT_TRUE(save_vault(path, odd).has_value());
  EXPECT_EQ(parse_v2_or_die(read_file(path)).level, odd.level);
  odd.level = "\xff";
  EXPECT_EQ(save_vault(path, odd).error(), VaultError::Internal);

  // The last good save left the file: mode 0600 for it, 0700 for the folder it made, and no temp
  // file left behind.
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "vault.keldra.tmp"));
}

// The ciphertext of a large vault is encoded and written piece by piece:
// the file is as long as one written whole and opens to the same content.
TEST(SaveVault, ALargeVaultIsWrittenInPiecesThatReadBack) {
  TempDir dir;
  Unlocked u = small_vault(false);
  const Entry first = u.data.entries[0];
  // 4000 entries push the compact content above 600,000 bytes, enough to need several pieces.
  for (int i = 0; i < 4000; ++i) {
    Entry e = first;
    e.id = "id" + std::to_string(i);
    e.note = SecretString(std::string_view("une note d'une longueur ordinaire, é"));
    u.data.entries.push_back(std::move(e));
  }
  ASSERT_TRUE(save_vault(dir / "vault.keldra", u).has_value());
  const std::string text = read_file(dir / "vault.keldra");
  VaultFileV2 f = parse_v2_or_die(text);
  const std::size_t content = compact(u.data).size();
  ASSERT_GT(content, 600'000u);
  // The length equals the Base64 length of content plus tag, the same as encoding the whole sealed
  // content in one step.
  EXPECT_EQ(f.data_ct.size(), base64_length(content + kTagBytes));
  EXPECT_EQ(text.substr(text.size() - 3), "\"\n}");
  auto back = open_v2(f, fixture_data_key());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(compact(back->data), compact(u.data));
}

// The sealed content's Base64 is written in pieces of 192 KiB, the tag
// last: a content that ends anywhere near the end of a piece reads back.
TEST(SaveVault, ContentEndingNearAPieceEndReadsBack) {
  constexpr std::size_t kPiece = 192 * 1024;
  TempDir dir;
  Unlocked base = small_vault(false);
  const Entry first = base.data.entries[0];
  base.data.entries.clear();
  for (int i = 0; i < 600; ++i) {
    Entry& e = base.data.entries.emplace_back(first);
    e.id = "id" + std::to_string(1000 + i);
    e.note = SecretString(std::string_view(std::string(700, 'n')));
  }
  // Remainders of the content length modulo a piece, from just past a piece boundary to one byte
  // short of the next.
  for (const std::size_t end_at : {std::size_t{0}, std::size_t{1}, kPiece - 17, kPiece - 16, kPiece - 1}) {
    SCOPED_TRACE(end_at);
    Unlocked u = base;
    // A note lengthened by the bytes that bring the content's end to `end_at` past a piece.
    Entry& e = u.data.entries.back();
    // Bytes to add so that the length modulo `kPiece` becomes `end_at`. With a remainder of 100
    // and `end_at` 1, (1 + 196608 - 100) % 196608 = 196509, and 100 + 196509 leaves remainder 1.
    // Each added 'n' adds one byte, as the assertion confirms.
    const std::size_t more = (end_at + kPiece - compact(u.data).size() % kPiece) % kPiece;
    e.note = SecretString(std::string_view(std::string(e.note.size() + more, 'n')));
    const std::string content = compact(u.data);
    ASSERT_EQ(content.size() % kPiece, end_at);
    ASSERT_TRUE(save_vault(dir / "vault.keldra", u).has_value());
    VaultFileV2 f = parse_v2_or_die(read_file(dir / "vault.keldra"));
    EXPECT_EQ(f.data_ct.size(), base64_length(content.size() + kTagBytes));
    auto back = open_v2(f, fixture_data_key());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(compact(back->data), content);
  }
}

TEST(SaveVault, AReopenedFixtureSavesAndOpensAgain) {
  TempDir dir;
  VaultFileV2 f = parse_v2_or_die(fixture("v2_reordered.keldra"));
  auto u = open_v2(f, unwrap_fixture(f));
  ASSERT_TRUE(u.has_value());
  ASSERT_TRUE(save_vault(dir / "vault.keldra", *u).has_value());
  VaultFileV2 again = parse_v2_or_die(read_file(dir / "vault.keldra"));
  // Reopening with `unwrap_fixture` again shows the password wrap survives the save while the data
  // nonce changes.
  EXPECT_NE(again.data_nonce, f.data_nonce);  // a fresh nonce every save
  auto back = open_v2(again, unwrap_fixture(again));
  ASSERT_TRUE(back.has_value());
  expect_fixture_content(back->data);
}

TEST(SaveVault, AFailedStepLeavesTheOldFileAndTheNextSaveWorks) {
  using Op = FaultyFileOps::Op;
  struct Case {
    std::string_view name;
    Op op;
  } cases[] = {
      {"temp removal", Op::Unlink}, {"temp open", Op::Open}, {"write", Op::Write},
      {"fsync", Op::Fsync},    {"close", Op::Close},  {"rename", Op::Rename},
  };
  // Each case fails the first call of one step: temp removal, temp open, write, fsync, close or
  // rename. The old file must stay byte for byte, the next save must store "parano", and no temp
  // may remain.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "vault.keldra";
    Unlocked u = small_vault(false);
    ASSERT_TRUE(save_vault(path, u).has_value());
    const std::string before = read_file(path);

    u.level = "parano";
    {
      FaultyFileOps faulty;
      faulty.fail(c.op, 0);
      ScopedFileOps scoped(faulty);
      EXPECT_EQ(save_vault(path, u).error(), VaultError::Internal);
    }
    EXPECT_EQ(read_file(path), before);
    ASSERT_TRUE(save_vault(path, u).has_value());
    EXPECT_EQ(read_level(path), "parano");
    EXPECT_FALSE(fs::exists(dir / "vault.keldra.tmp"));
  }
}

TEST(SaveVault, TempFileSitsBesideTheTarget) {
  TempDir dir;
  struct Case {
    fs::path target;
    fs::path temp;
  } cases[] = {
      {dir / "vault.keldra", dir / "vault.keldra.tmp"},
      {dir / "moved" / "other.name", dir / "moved" / "other.name.tmp"},
      {dir / "bad\xff.keldra", dir / "vault.keldra.tmp"},  // a name that is not UTF-8
  };
  // Notes the files a save creates.
  struct Creations : FileOps {
    std::vector<fs::path> made;
    int open(const char* path, int flags, mode_t mode) noexcept override {
      if ((flags & O_CREAT) != 0) made.emplace_back(path);
      return FileOps::open(path, flags, mode);
    }
  };
  Unlocked u = small_vault(false);
  for (const auto& c : cases) {
    Creations creations;
    {
      ScopedFileOps scoped(creations);
      ASSERT_TRUE(save_vault(c.target, u).has_value()) << c.target;
    }
    // The temp is the target's name plus ".tmp" in the same folder; a target name that is not
    // UTF-8 gets "vault.keldra.tmp" there instead.
    EXPECT_EQ(creations.made, std::vector<fs::path>{c.temp}) << c.target;
    EXPECT_TRUE(fs::exists(c.target)) << c.target;
    EXPECT_FALSE(fs::exists(c.temp)) << c.target;
  }
}

TEST(SaveVault, ASealWithoutRandomnessIsCrypto) {
  TempDir dir;
  Unlocked u = small_vault(false);
  test::FailingRandom failing;
  ScopedRandomSource scoped(failing);
  // With no randomness the seal fails as Crypto and neither the target nor the temp file is left.
  EXPECT_EQ(save_vault(dir / "vault.keldra", u).error(), VaultError::Crypto);
  EXPECT_FALSE(fs::exists(dir / "vault.keldra"));
  EXPECT_FALSE(fs::exists(dir / "vault.keldra.tmp"));
}

TEST(SaveVault, ReportsAFolderThatCannotBeMade) {
  TempDir dir;
  write_file(dir / "file", "x");
  // A regular file standing where the folder should be cannot be turned into a folder, so the save
  // reports Internal.
  EXPECT_EQ(save_vault(dir / "file" / "vault.keldra", small_vault(false)).error(), VaultError::Internal);
}

}  // namespace
}  // namespace keldra
