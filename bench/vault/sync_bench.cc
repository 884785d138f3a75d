// One sync pass on a device whose folder holds three peers of 10,000 entries
// each, half of every peer's entries changed since the last pass, against
// one unlock of a 10,000-entry vault at the real "normal" cost, in paired
// rounds (measure.h).

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/file.h"
#include "keywrap/kdf.h"
#include "keywrap/wrap.h"
#include "measure.h"
#include "vault/sync_blob.h"
#include "vault/vault_file.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 10'000;
constexpr int kPeers = 3;
constexpr std::int64_t kBase = 1'700'000'000;
constexpr std::string_view kPassword = "un mot de passe maître assez long";
constexpr int kRounds = 15;

SecretString text(const std::string& s) { return SecretString(std::string_view(s)); }

Entry sample_entry(int i, const std::string& by, std::int64_t stamp) {
  const std::string n = std::to_string(i);
  Entry e;
  e.id = "bench-" + std::string(10 - n.size(), '0') + n;
  e.name = text("Compte " + n + by);
  e.username = text("utilisateur" + n + "@example.org");
  e.password = text("Pw#" + n + "-q7Lx!93mZ");
  e.url = text("https://login.site" + n + ".example.com/session");
  e.note = text("Remarque " + n + "\navec une seconde ligne");
  e.group = text(i % 4 == 0 ? "Travail" : "Maison");
  e.modified = stamp;
  e.kind = "login";
  e.fields.push_back({text("PIN"), text(n), true});
  e.password_modified = stamp;
  e.updated_at = stamp;
  return e;
}

// Peer `p` as it stands before pass `round`: the half of the entries it
// touches carry a stamp later than anything merged so far.
VaultData peer_data(int p, int round) {
  VaultData d;
  d.groups = {"Travail", "Maison", "Pair " + std::to_string(p)};
  d.entries.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    const bool changed = (i + p) % 2 == 0;
    d.entries.push_back(changed ? sample_entry(i, " / pair " + std::to_string(p), kBase + 10 * round + p + 1)
                                : sample_entry(i, "", kBase));
  }
  return d;
}

struct Fixture {
  fs::path dir;
  fs::path path;
  fs::path sync;
  SecretBytes key;
  VaultState state;
  int round = 0;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "keldra-sync-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    path = dir / "vault.keldra";
    sync = dir / "sync";
    Unlocked vault;
    vault.level = "normal";
    vault.kdf = level_cost("normal");
    vault.key = SecretBytes(kKeyBytes);
    if (!random_fill(vault.key.span())) std::abort();
    auto pw = wrap_key(as_bytes(kPassword), vault.kdf, vault.key.span());
    if (!pw) std::abort();
    vault.pw = std::move(*pw);
    vault.data.groups = {"Travail", "Maison"};
    vault.data.entries.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) vault.data.entries.push_back(sample_entry(i, "", kBase));
    key = vault.key;
    if (!save_vault(path, vault)) std::abort();
    if (!state.unlock_vault_file(path, kPassword)) std::abort();
    // The first pass writes the seed; later ones find it.
    write_peers();
    if (!state.sync_run(path, sync, "local")) std::abort();
  }
  ~Fixture() { fs::remove_all(dir); }

  // Fresh peer blobs whose changed halves win again.
  void write_peers() {
    ++round;
    for (int p = 0; p < kPeers; ++p) {
      auto blob = seal_sync_blob(key.span(), "peer" + std::to_string(p), peer_data(p, round));
      if (!blob) std::abort();
      const fs::path file = sync / sync_blob_name("peer" + std::to_string(p));
      fs::path tmp = file;
      tmp += ".tmp";
      if (!make_dirs(sync) || !write_file_atomic(file, tmp, as_bytes(*blob))) std::abort();
    }
  }
};

// Each round writes fresh peers and a copy of the device's vault file (of
// the same size) untimed, then times the pass and the unlock of the copy.
void run_rounds() {
  Fixture f;
  const fs::path copy = f.dir / "unlock.keldra";
  VaultState other;
  bench::Ratios ratios;
  for (int round = 0; round < kRounds; ++round) {
    f.write_peers();
    fs::copy_file(f.path, copy, fs::copy_options::overwrite_existing);
    other.lock_vault();
    bool passed = false, unlocked = false;
    const auto [pass, unlock] = bench::paired_round(
        round, [&] { passed = f.state.sync_run(f.path, f.sync, "local").has_value(); },
        [&] { unlocked = other.unlock_vault_file(copy, kPassword).has_value(); });
    bench::check(passed && unlocked, "pass or unlock");
    ratios.add(pass, unlock);
  }
  std::printf("%d peers of %d entries each, half of every peer changed; vault file %ju bytes, level \"normal\"\n",
              kPeers, kEntries, static_cast<std::uintmax_t>(fs::file_size(f.path)));
  ratios.print("sync pass / unlock_vault", "< 1.0x");
}

}  // namespace
}  // namespace keldra

int main() {
  keldra::run_rounds();
  return 0;
}
