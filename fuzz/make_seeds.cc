// Writes the seed corpora under the folder given (fuzz/corpus): samples made
// by the program's own writers, a few written by hand where the program only
// reads (version-1 files, manifests, exports), and a few damaged copies.
// Sealed samples use fuzz::kSeedKey and a counting random source, so the
// output is the same on every run.
//
//   build/fuzz/fuzz/fuzz_make_seeds fuzz/corpus
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/env.h"
#include "bridge_vault.h"
#include "fuzz_support.h"
#include "lib/settings.h"
#include "pipe/frame.h"
#include "totp/file.h"
#include "vault/records.h"
#include "vault/sync_blob.h"
#include "vault/vault_file.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

// Corpus root, set once by main from its argument; put writes every seed under g_root/harness, so
// it must be set before any of the *_seeds functions run.
fs::path g_root;

// Creates the harness folder when missing and writes the bytes unchanged in binary mode, so no
// newline translation touches CRLF or raw bytes; a seed of the same name is replaced.
void put(const std::string& harness, const std::string& name, std::string_view bytes) {
  const fs::path dir = g_root / harness;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads a whole file as raw bytes; used to pick up what save_vault, save_totp_file and
// save_settings wrote into the temporary folder.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Truncated seeds keep the first size/2 bytes, rounded down: 7 bytes keep 3, and an empty text
// stays empty.
std::string first_half(std::string_view s) { return std::string(s.substr(0, s.size() / 2)); }

// The same text with one byte changed at a fraction of its length.
std::string flipped(std::string s, double at) {
  // The index is (size - 1) * at rounded down, so for at in [0, 1] it stays inside the text: 10
  // bytes at 0.3 give 9 * 0.3 = 2.7, byte 2. The empty check keeps size - 1 from wrapping around.
  if (!s.empty()) s[static_cast<std::size_t>(static_cast<double>(s.size() - 1) * at)] ^= 0x20;
  return s;
}

SecretString secret(std::string_view s) { return SecretString(s); }

// Builds a fresh copy for each caller, since vault_file_seeds takes its copy by value and moves it
// into the Unlocked record.
VaultData sample_vault() {
  VaultData d;
  // A login with every optional field set, its text full of quotes, backslashes, tabs, newlines
  // and characters beyond ASCII, including one outside the basic plane, so the writer's escaping
  // is exercised.
  Entry login;
  login.id = "AAECAwQFBgcICQoL";
  login.name = secret("Courrier");
  login.username = secret("alice@example.org");
  login.password = secret("p\"ss\\w\u00f6rd\t1");
  login.url = secret("https://mail.example.org/login");
  login.note = secret("ligne 1\nligne 2 \u00e9\u20ac\U0001F511");
  login.group = secret("Travail");
  login.modified = 1700000000;
  login.favorite = true;
  login.kind = "login";
  // Two custom fields, one with its flag true and one false, so both values appear in the written
  // content.
  login.fields.push_back({secret("PIN"), secret("1234"), true});
  login.fields.push_back({secret("question"), secret("r\u00e9ponse"), false});
  login.password_modified = 1690000000;
  login.autofill = true;
  login.updated_at = 1700000001;
  d.entries.push_back(std::move(login));
  // A deleted note holding a control byte, the second entry kind next to the login.
  Entry note;
  note.id = "DA0ODxAREhMUFRYX";
  note.name = secret("Note");
  note.note = secret("\x01 control");
  note.kind = "note";
  note.updated_at = 1700000002;
  note.deleted = true;
  d.entries.push_back(std::move(note));
  d.groups = {"Travail", "Perso"};
  d.fav_groups = {"Travail"};
  // One browser link, so the written content carries a non-empty browsers list.
  d.browsers.push_back(
      {"GBysCnnyVg8wVLNi", secret("c2HnmnD0DLXtG5HojN8iFCViWDUjy0VnamY0XMJtU8N"), "Chromium", 1700000003});
  return d;
}

// Three vectors of 16, 24 and 48 bytes filled with fill, fill + 1 and fill + 2; callers pass
// different fills (1, 9, 3, 5) so each wrap's bytes differ in the output.
WrappedKey wrapped(std::uint8_t fill) {
  return {std::vector<std::uint8_t>(16, fill), std::vector<std::uint8_t>(24, fill + 1),
          std::vector<std::uint8_t>(48, fill + 2)};
}

// Hand-written JSON: escapes with a surrogate pair, numbers at and just past the unsigned and
// signed 64-bit limits, an exponent beyond double range, negative zero, an invalid escape, and
// text after a complete value.
void json_seeds() {
  put("json", "object", R"({"a":[1,-2,3.5e-3,true,false,null],"b":{"c":"\u00e9\ud83d\udd11\n"},"":-0})");
  put("json", "pretty", "{\n  \"level\": \"fort\",\n  \"list\": [\n    {},\n    []\n  ]\n}");
  put("json", "numbers", "[18446744073709551615,18446744073709551616,-9223372036854775808,1E400,-0.0,0]");
  // A well-formed array nested 130 levels deep, to push the reader's nesting.
  put("json", "deep", std::string(130, '[') + std::string(130, ']'));
  put("json", "bad-escape", R"(["\ud800","\x"])");
  put("json", "trailing", R"({"a":1} x)");
}

void codec_seeds() {
  const std::uint8_t bytes[] = {0xfb, 0xff, 0x00, 0x10, 0x83, 0x3e, 0x7f};
  // Lengths 0, 1, 2, 3 and 7 leave remainders 0, 1, 2, 0 and 1 modulo 3, so the encoder's output
  // covers each padding case; the three hand-written texts after it are ones base64_encode never
  // produces.
  for (std::size_t n : {0, 1, 2, 3, 7}) {
    put("codec", "len" + std::to_string(n), base64_encode(std::span<const std::uint8_t>(bytes, n)));
  }
  put("codec", "url-safe", "-_8AEIM-fw");
  put("codec", "leftover-bits", "+/9=");
  put("codec", "space", "AAAA AAA=");
}

void vault_data_seeds(const VaultData& d) {
  // The writer's own output is the valid seed, and the truncated copy below is cut from it; the
  // dereference assumes the write succeeds.
  const auto text = write_vault_data(d);
  put("vault_data", "content", text->view());
  put("vault_data", "array-form",
      R"([[["AAECAwQFBgcICQoL","n","u","p","https://x","","",1,false,"login",[["l","v",true]],2,true,3,false]],)"
      R"(["g"],[],[]])");
  put("vault_data", "empty", R"({"entries":[],"groups":[],"fav_groups":[],"browsers":[]})");
  put("vault_data", "truncated", first_half(text->view()));
  put("vault_data", "duplicate", R"({"entries":[],"entries":[],"groups":[],"fav_groups":[],"browsers":[]})");
}

// Saves twice through one temporary path: first with a recovery wrap and the sample content, then
// without either. The first file is read into with_rec before the second save overwrites it.
void vault_file_seeds(const fs::path& tmp, VaultData d) {
  // The data key is fixed to fuzz::kSeedKey, the same key vault_file_fuzz opens version-2 files
  // with, so this seed can get past opening.
  Unlocked v{.level = "fort", .kdf = KdfParams{19456, 2, 1}, .pw = wrapped(1), .rec = wrapped(9), .data = std::move(d),
             .key = SecretBytes(std::span<const std::uint8_t>(fuzz::kSeedKey))};
  const fs::path file = tmp / "vault.keldra";
  // Aborts rather than writing seeds from a file that was never written or is left over from an
  // earlier save.
  if (!save_vault(file, v)) std::abort();
  const std::string with_rec = slurp(file);
  // From here the file holds no recovery wrap and no entries, giving the second, empty sample.
  v.rec.reset();
  v.data = VaultData{};
  if (!save_vault(file, v)) std::abort();
  put("vault_file", "v2-recovery", with_rec);
  put("vault_file", "v2-empty", slurp(file));
  put("vault_file", "v1",
      R"({"level":"normal","kdf_mem_kib":65536,"kdf_iterations":3,"kdf_parallelism":1,)"
      R"("salt":"AAAAAAAAAAAAAAAAAAAAAA==","nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","ciphertext":"AAAA"})");
  // Both damaged copies come from the file with recovery; flipped at 0.3 changes one byte about a
  // third of the way in.
  put("vault_file", "truncated", first_half(with_rec));
  put("vault_file", "bad-base64", flipped(with_rec, 0.3));
}

void sync_blob_seeds(const VaultData& d) {
  // Sealed under fuzz::kSeedKey, the key sync_blob_fuzz passes to decode_sync_blob, so this seed
  // can reach the re-seal step there.
  const auto blob = seal_sync_blob(fuzz::kSeedKey, "device-A_1", d);
  put("sync_blob", "blob", *blob);
  put("sync_blob", "array-form", R"(["dev","AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","AAAAAAAAAAAAAAAAAAAAAA=="])");
  // One byte changed 80 percent of the way in; the truncated copy below keeps only the first half.
  put("sync_blob", "damaged-ct", flipped(*blob, 0.8));
  put("sync_blob", "truncated", first_half(*blob));
}

void totp_seeds(const fs::path& tmp) {
  TotpUnlocked store;
  store.pw_wrap = wrapped(3);
  store.rec_wrap = wrapped(5);
  // Same fixed seed key as the vault samples, the one totp_file_fuzz hands to open_totp_file.
  store.data_key = SecretBytes(std::span<const std::uint8_t>(fuzz::kSeedKey));
  store.kdf_mem_kib = 65536;
  store.kdf_iterations = 3;
  store.kdf_parallelism = 1;
  store.entries.push_back({"AAECAwQFBgcICQoL", "alice@example.org", "Example", secret("JBFHX9CSUMMI2IFV"), 6, 30});
  // The second entry has a secret that is not base32 text, 8 digits and a 60-second step, so the
  // code rows meet a secret that cannot decode.
  store.entries.push_back({"DA0ODxAREhMUFRYX", "b\u00e9b\u00e9", "", secret("not base32!"), 8, 60});
  const fs::path file = tmp / "totp.keldra";
  if (!save_totp_file(file, store)) std::abort();
  const std::string text = slurp(file);
  put("totp_file", "v2", text);
  // The serialized entries alone, the form the fuzzer's payload step reads with
  // deserialize_totp_data.
  put("totp_file", "payload", serialize_totp_data(store.entries)->view());
  put("totp_file", "v1",
      R"({"kdf_mem_kib":65536,"kdf_iterations":3,"kdf_parallelism":1,)"
      R"("salt":"AAAAAAAAAAAAAAAAAAAAAA==","nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","ciphertext":"AAAA"})");
  put("totp_file", "truncated", first_half(text));
  // Extreme field values: digits at the largest 32-bit unsigned value and a period of zero.
  put("totp_file", "bad-digits",
      R"({"entries":[{"id":"x","label":"","issuer":"","secret":"GEZDGNBV","digits":4294967295,"period":0}]})");
}

// Saves a filled Config and then a default one to one path, reading each back before the next save
// replaces it.
void settings_seeds(const fs::path& tmp) {
  const fs::path file = tmp / "config.json";
  Config c{.vault_path = "/home/alice/Documents/vault.keldra", .autostart_initialized = true,
           .sync_dir = "/home/alice/Sync", .device_id = "AAECAwQFBgcICQoL"};
  if (!save_settings(file, c)) std::abort();
  put("settings", "full", slurp(file));
  if (!save_settings(file, Config{})) std::abort();
  put("settings", "default", slurp(file));
  put("settings", "array-form", R"([null,true])");
  put("settings", "wrong-type", R"({"autostart_initialized":"yes"})");
}

// Quoting cases (a comma, doubled quotes and a newline inside quotes) with CRLF endings; the
// others add a line before the column names, a blank line, a quote never closed and a byte that is
// never valid UTF-8.
void csv_seeds() {
  put("csv", "export",
      "name,url,username,password,note\r\n"
      "Courrier,https://mail.example.org,alice,\"p,a\"\"ss\",\"deux\nlignes\"\r\n");
  put("csv", "bom-groups",
      "\xEF\xBB\xBFTitle;Group\nFolder,Title,Login Name,Password\nPerso,Banque,bob,s3cret\n\nTravail,,,\n");
  put("csv", "open-quote", "title,password\nx,\"never closed\n");
  put("csv", "not-utf8", "title,password\nok,1\nbad\xff,2\n");
}

void frame_seeds() {
  // Prefixes each message with frame_header of its byte length, so the seeds are byte-exact framed
  // messages.
  auto frame = [](std::string_view message) {
    const auto header = frame_header(static_cast<std::uint32_t>(message.size()));
    return std::string(header.begin(), header.end()) + std::string(message);
  };
  put("frame", "two-requests", frame(R"({"action":"status"})") + frame(R"({"action":"clipclear"})"));
  put("frame", "not-utf8", frame("{\"x\":\"\xc3\x28\"}"));
  // A complete frame followed by four zero bytes.
  put("frame", "zero-length", frame("{}") + std::string(4, '\0'));
  // A header written by hand rather than by frame_header, followed by a short body.
  put("frame", "too-long", std::string("\x01\x00\x04\x00", 4) + "{}");
  // Only the first 10 bytes of a framed request, so the message ends early.
  put("frame", "cut-short", frame(R"({"action":"get"})").substr(0, 10));
}

// Hand-written shapes: a platforms map with a null platform, a flat name/url/signature form, both
// version and name keys, and a version with a leading zero next to a month out of range.
void manifest_seeds() {
  put("manifest", "platforms",
      R"({"version":"v1.2.3-rc.1+build.5","notes":"Corrections","pub_date":"2024-05-01T10:20:30.5+02:00",)"
      R"("platforms":{"linux-x86_64":{"url":"https://example.org/k.zip","signature":"c2ln"},"windows":null}})");
  put("manifest", "package", R"({"name":"0.60.0","url":"https://example.org/k.zip","signature":"c2ln"})");
  put("manifest", "both-names", R"({"version":"1.0.0","name":"1.0.0","url":"u","signature":"s"})");
  put("manifest", "bad-date", R"({"version":"01.0.0","pub_date":"2024-13-01T00:00:00Z","platforms":{}})");
}

void minisign_seeds() {
  if (sodium_init() < 0) std::abort();
  std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
  // The key pair comes from fuzz::kSigningSeed, the same derivation minisign_fuzz's seed_key uses
  // for its public key.
  crypto_sign_seed_keypair(pk, sk, fuzz::kSigningSeed.data());
  const auto& id = fuzz::kSigningKeyId;
  // The detached signature covers the package bytes, or when prehash is set their 64-byte
  // generichash; a second signature covers that signature followed by the trusted comment. The
  // binary line holds two marker bytes chosen by prehash, the key id and the 64-byte signature,
  // Base64-encoded.
  auto sign = [&](bool prehash, std::string_view comment) {
    const auto data = as_bytes(fuzz::kSignedPackage);
    std::uint8_t sig[64];
    if (prehash) {
      std::uint8_t hash[64];
      crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    } else {
      crypto_sign_detached(sig, nullptr, data.data(), data.size(), sk);
    }
    std::vector<std::uint8_t> global_input(sig, sig + 64);
    global_input.insert(global_input.end(), comment.begin(), comment.end());
    std::uint8_t global[64];
    crypto_sign_detached(global, nullptr, global_input.data(), global_input.size(), sk);
    std::vector<std::uint8_t> raw = {'E', static_cast<std::uint8_t>(prehash ? 'D' : 'd')};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), sig, sig + 64);
    return "untrusted comment: signature\n" + base64_encode(raw) + "\ntrusted comment: " + std::string(comment) +
           "\n" + base64_encode(std::span<const std::uint8_t>(global, 64)) + "\n";
  };
  // Public-key line: two marker bytes, the key id, then the 32-byte public key.
  std::vector<std::uint8_t> key_raw = {'E', 'd'};
  key_raw.insert(key_raw.end(), id.begin(), id.end());
  key_raw.insert(key_raw.end(), pk, pk + 32);
  sodium_memzero(sk, sizeof sk);
  const std::string prehashed = sign(true, "timestamp:1700000000\tfile:keldra.zip");
  put("minisign", "signature", prehashed);
  put("minisign", "legacy", sign(false, "timestamp:1"));
  // The whole signature file Base64-encoded once more as a single text.
  put("minisign", "base64-of-file", base64_encode(as_bytes(prehashed)));
  // CRLF line ends in the public-key file.
  put("minisign", "public-key", "untrusted comment: minisign public key\r\n" + base64_encode(key_raw) + "\r\n");
  put("minisign", "bad-comment", flipped(prehashed, 0.6));
}

// Object and array spellings of the same arguments, wrong types, large counts, and a trailing
// comma that makes the text invalid JSON.
void args_seeds() {
  put("args", "records",
      R"({"id":"AAECAwQFBgcICQoL","withRecovery":true,"now":-1,)"
      R"("entry":{"name":"n","username":"u","password":"p","url":"https://x","note":"","group":"g","kind":"login",)"
      R"("fields":[{"label":"PIN","value":"1","secret":true},["l","v"]],"autofill":false},)"
      R"("order":[{"id":"a","group":""},["b","g"]],"input":["label","issuer","JBSWY3DP",6,30],)"
      R"("options":{"length":20,"lowercase":true,"uppercase":true,"digits":true,"symbols":false},)"
      R"("passphrase":[4,"-",true,true],"names":["a","\u00e9"]})");
  put("args", "array-forms", R"({"entry":["n","u","p","","note"],"field":{"label":"l","value":"v"},"names":[]})");
  put("args", "wrong-types",
      R"({"id":6,"withRecovery":"yes","now":1.5,"entry":{"name":"n"},"order":{},"input":[1,2,3,4,5,6]})");
  put("args", "limits",
      R"({"options":[257,true,false,false,false],)"
      R"("passphrase":{"words":33,"separator":"","capitalize":false,"number":false}})");
  put("args", "not-json", R"({"id":"x",})");
}

void bridge_seeds(const fs::path& tmp) {
  // Builds a vault under tmp/bridge; its link id, link secret and first entry id are spliced into
  // the requests below, so those seeds carry credentials matching that vault.
  const fuzz::BridgeVault vault(tmp / "bridge");
  const std::string assoc = R"("assoc":")" + vault.link_id + R"(","secret":")" + vault.link_secret + '"';
  put("bridge", "ping", R"({"action":"ping"})");
  put("bridge", "associate", R"({"action":"associate","client":"Chromium é"})");
  put("bridge", "query", R"({"action":"query",)" + assoc + R"(,"url":"https://mail.example.org/inbox?x=1"})");
  put("bridge", "query-port", R"({"url":"http://shop.example:8080/",)" + assoc + R"(,"action":"query"})");
  put("bridge", "secret", R"({"action":"secret",)" + assoc + R"(,"id":")" + vault.entry_ids.front() + R"("})");
  put("bridge", "wrong-secret", R"({"action":"secret","assoc":")" + vault.link_id + R"(","secret":"x","id":"y"})");
  // The action key appears twice, so the reader's rule for repeated names decides which action
  // runs.
  put("bridge", "clipclear", R"({"action":"ping","action":"clipclear"})");
  put("bridge", "bad-field", R"({"action":"query","assoc":1,"secret":null})");
}

}  // namespace
}  // namespace keldra

int main(int argc, char** argv) {
  using namespace keldra;
  // Without exactly one folder argument nothing is written and the exit status is 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  fuzz::CountingRandom random;
  // Installs the counting source for the whole run, so every sealing below draws from it.
  ScopedRandomSource scoped(random);
  // Named with the process id so that two runs at once do not share a folder; it is removed at the
  // end.
  const fs::path tmp = fs::temp_directory_path() / ("keldra-seeds-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  json_seeds();
  codec_seeds();
  vault_data_seeds(sample_vault());
  vault_file_seeds(tmp, sample_vault());
  sync_blob_seeds(sample_vault());
  totp_seeds(tmp);
  settings_seeds(tmp);
  csv_seeds();
  frame_seeds();
  manifest_seeds();
  minisign_seeds();
  bridge_seeds(tmp);
  args_seeds();
  fs::remove_all(tmp);
  return 0;
}
