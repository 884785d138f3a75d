// save_vault of a 10,000-entry vault, fsyncs included, against writing and
// fsyncing a file of the same size with plain POSIX calls, in interleaved
// rounds.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "measure.h"
#include "vault/vault_file.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 10'000;
constexpr int kRounds = 15;

SecretString text(std::string_view s) { return SecretString(s); }

VaultData realistic_data() {
  VaultData d;
  d.entries.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    Entry e;
    // Ids differ per entry: the number is left-padded with 'x' to five characters, so entry 42
    // gets the suffix "xxx42" and entry 9999 gets "x9999".
    e.id = "AAECAwQFBgc" + std::string(5 - std::min<std::size_t>(5, n.size()), 'x') + n.substr(0, 5);
    e.name = text("Compte numéro " + n);
    e.username = text("utilisateur" + n + "@example.org");
    e.password = text("Xk7#p2" + n + "!qZ9$wL4&mR");
    e.url = text("https://site" + n + ".example.com/connexion");
    e.note = text("Note de l'entrée " + n + "\nseconde ligne avec \"guillemets\".");
    e.group = text(i % 3 == 0 ? "Travail" : "Perso");
    // Each stamp is offset by the entry's index, so no two entries share a modification time.
    e.modified = 1'700'000'000 + i;
    e.kind = "login";
    e.fields.push_back(CustomField{text("PIN"), text(n), true});
    e.fields.push_back(CustomField{text("Question"), text("Ville natale : Lyon"), false});
    e.password_modified = 1'690'000'000 + i;
    e.updated_at = 1'700'000'000 + i;
    d.entries.push_back(std::move(e));
  }
  d.groups = {"Travail", "Perso"};
  return d;
}

struct Fixture {
  fs::path dir;
  Unlocked vault;
  std::size_t file_size = 0;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "keldra-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    vault.level = "normal";
    vault.kdf = {64, 1, 1};
    vault.key = SecretBytes(as_bytes("0123456789abcdef0123456789abcdef"));
    vault.pw = *wrap_key(as_bytes("bench"), vault.kdf, vault.key.span());
    vault.data = realistic_data();
    // The vault is saved once here so that file_size comes from a real serialised file; the other
    // two cases write that many bytes, and a failed save aborts before any timing.
    if (!save_vault(dir / "vault.keldra", vault)) std::abort();
    file_size = fs::file_size(dir / "vault.keldra");
  }
  ~Fixture() { fs::remove_all(dir); }
};

// Built on the first call and kept for the whole process, so its destructor removes the temporary
// folder at exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Each round runs save_vault, the durable replacement alone (temp file,
// fsync, rename, folder fsync: what save_vault costs beyond serialising and
// sealing) and the plain write, in an order that rotates from round to round.
void run_rounds() {
  Fixture& f = fixture();
  // Filler of exactly the vault file's size, so the atomic and plain writes move the same number
  // of bytes as save_vault.
  const std::string content(f.file_size, 'x');
  const std::string plain = (f.dir / "plain.bin").string();
  const std::function<bool()> cases[] = {
      [&] { return save_vault(f.dir / "vault.keldra", f.vault).has_value(); },
      [&] { return write_file_atomic(f.dir / "atomic.bin", f.dir / "atomic.bin.tmp", as_bytes(content)).has_value(); },
      [&] { return bench::plain_write_fsync(plain, content); },
  };
  bench::Ratios save, atomic;
  for (int round = 0; round < kRounds; ++round) {
    double ms[3] = {};
    for (int k = 0; k < 3; ++k) {
      // The starting case moves by one each round: round 0 runs 0, 1, 2, round 1 runs 1, 2, 0,
      // round 2 runs 2, 0, 1; times are stored by case, not by position.
      const int which = (round + k) % 3;
      bool ok = false;
      ms[which] = bench::time_ms([&] { ok = cases[which](); });
      bench::check(ok, "a save");
    }
    // Both ratios divide by the plain write timed in the same round, so a slow round weighs on
    // numerator and divisor alike.
    save.add(ms[0], ms[2]);
    atomic.add(ms[1], ms[2]);
  }
  std::printf("%d entries, vault file %zu bytes\n", kEntries, f.file_size);
  save.print("save_vault / plain write+fsync", "<= 1.5x");
  atomic.print("durable atomic replace alone / plain write+fsync", "");
}

}  // namespace
}  // namespace keldra

int main() {
  keldra::run_rounds();
  return 0;
}
