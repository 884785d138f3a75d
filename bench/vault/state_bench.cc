// The open vault at the real "normal" cost, at 300, 1,000 and 10,000
// entries (or the counts given as arguments): unlocking against one key
// derivation alone, warm and, at the largest count, as the first call of a
// fresh process, and adding an entry (durable save included) against one
// plain write and fsync of a file of the vault's size.
//
// Every figure is a ratio of two measurements taken back to back in the same
// round, the side that goes first alternating; min / median / max of the
// rounds are printed. A fresh-process round starts two children of this
// program, one deriving and one unlocking, each timing its one call.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/env.h"
#include "keywrap/kdf.h"
#include "keywrap/wrap.h"
#include "measure.h"
#include "vault/vault_file.h"
#include "vault/vault_state.h"

extern char** environ;

namespace keldra {
namespace {

namespace fs = std::filesystem;
using bench::Ratios;

constexpr std::string_view kPassword = "un mot de passe maître assez long";
constexpr int kUnlockRounds = 15;
constexpr int kFreshRounds = 11;
constexpr int kAddRounds = 15;

SecretString text(const std::string& s) { return SecretString(std::string_view(s)); }

Entry sample_entry(int i) {
  const std::string n = std::to_string(i);
  Entry e;
  e.id = "bench-" + std::string(10 - n.size(), '0') + n;
  e.name = text("Compte " + n);
  e.username = text("utilisateur" + n + "@example.org");
  e.password = text("Pw#" + n + "-q7Lx!93mZ");
  e.url = text("https://login.site" + n + ".example.com/session");
  e.note = text("Remarque " + n + "\navec une seconde ligne");
  e.group = text(i % 4 == 0 ? "Travail" : "Maison");
  e.modified = 1'700'000'000 + i;
  e.kind = "login";
  e.fields.push_back({text("PIN"), text(n), true});
  e.password_modified = e.modified;
  e.updated_at = e.modified;
  return e;
}

EntryInput sample_input() {
  EntryInput in;
  in.name = text("Nouvelle entrée");
  in.username = text("moi@example.org");
  in.password = text("Xq!7pLm2#rT9");
  in.url = text("https://nouveau.example.com");
  in.kind = "login";
  return in;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char buf[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

std::vector<std::uint8_t> unhex(std::string_view s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

struct Fixture {
  fs::path dir;
  fs::path path;
  std::vector<std::uint8_t> salt;
  std::uintmax_t file_size = 0;
  VaultState state;

  explicit Fixture(int entries) {
    std::string tmpl = (fs::temp_directory_path() / "keldra-state-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    path = dir / "vault.keldra";
    Unlocked vault;
    vault.level = "normal";
    vault.kdf = level_cost("normal");
    vault.key = SecretBytes(kKeyBytes);
    if (!random_fill(vault.key.span())) std::abort();
    auto pw = wrap_key(as_bytes(kPassword), vault.kdf, vault.key.span());
    if (!pw) std::abort();
    salt = pw->salt;
    vault.pw = std::move(*pw);
    vault.data.groups = {"Travail", "Maison"};
    vault.data.entries.reserve(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) vault.data.entries.push_back(sample_entry(i));
    if (!save_vault(path, vault)) std::abort();
    file_size = fs::file_size(path);
    if (!state.unlock_vault_file(path, kPassword)) std::abort();
  }
  ~Fixture() { fs::remove_all(dir); }
};

// --- The child: one call in a process that has done nothing else ---

int child_main(std::string_view what, const char* path, const char* salt_hex) {
  double ms = 0;
  bool ok = false;
  if (what == "derive") {
    const std::vector<std::uint8_t> salt = unhex(salt_hex);
    const auto t0 = bench::Clock::now();
    auto key = derive_key(as_bytes(kPassword), salt, level_cost("normal"));
    ms = bench::ms_since(t0);
    ok = key.has_value();
  } else {
    VaultState state;
    const auto t0 = bench::Clock::now();
    auto unlocked = state.unlock_vault_file(path, kPassword);
    ms = bench::ms_since(t0);
    ok = unlocked.has_value();
  }
  if (!ok) return 1;
  std::printf("%.6f\n", ms);
  std::fflush(stdout);
  _exit(0);  // nothing to tear down that is worth waiting for
}

// Runs this program as a child doing `what` once, and returns its time.
double fresh_ms(const char* self, const char* what, const Fixture& f) {
  int out[2];
  bench::check(::pipe(out) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string path = f.path.string(), salt = hex(f.salt);
  const char* argv[] = {self, "--fresh", what, path.c_str(), salt.c_str(), nullptr};
  pid_t pid = 0;
  bench::check(posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(argv), environ) == 0, "posix_spawn");
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string reply;
  char buf[64];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  bench::check(::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0, "child");
  return std::stod(reply);
}

// --- The rounds ---

void unlock_rounds(Fixture& f) {
  VaultState state;
  Ratios ratios;
  for (int round = 0; round < kUnlockRounds; ++round) {
    state.lock_vault();  // dropping the previous vault is not part of unlocking
    bool derived = false, unlocked = false;
    const auto [unlock, derive] = bench::paired_round(
        round, [&] { unlocked = state.unlock_vault_file(f.path, kPassword).has_value(); },
        [&] { derived = derive_key(as_bytes(kPassword), f.salt, level_cost("normal")).has_value(); });
    bench::check(derived && unlocked, "derive or unlock");
    ratios.add(unlock, derive);
  }
  ratios.print("unlock_vault / derive_key, warm", "<= 1.05x at 1,000 entries, <= 1.25x at 10,000");
}

void fresh_rounds(Fixture& f, const char* self) {
  Ratios ratios;
  for (int round = 0; round < kFreshRounds; ++round) {
    double unlock = 0, derive = 0;
    if (round % 2 == 0) {
      unlock = fresh_ms(self, "unlock", f);
      derive = fresh_ms(self, "derive", f);
    } else {
      derive = fresh_ms(self, "derive", f);
      unlock = fresh_ms(self, "unlock", f);
    }
    ratios.add(unlock, derive);
  }
  ratios.print("unlock_vault / derive_key, first call of a fresh process", "<= 1.35x at 10,000 entries");
}

void add_rounds(Fixture& f) {
  const std::string content(f.file_size, 'k');
  const std::string plain = (f.dir / "plain").string();
  Ratios ratios;
  for (int round = 0; round < kAddRounds; ++round) {
    bool written = false, added = false;
    const auto [add, write] = bench::paired_round(
        round, [&] { added = f.state.insert_entry(f.path, sample_input()).has_value(); },
        [&] { written = bench::plain_write_fsync(plain, content); });
    bench::check(written && added, "write or add");
    ratios.add(add, write);
  }
  ratios.print("add_entry (durable save) / plain write+fsync", "<= 2.0x");
}

}  // namespace
}  // namespace keldra

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--fresh") == 0) return keldra::child_main(argv[2], argv[3], argv[4]);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {300, 1'000, 10'000};
  for (const int n : counts) {
    keldra::Fixture f(n);
    std::printf("\n%d entries, vault file %ju bytes, level \"normal\"\n", n, f.file_size);
    keldra::unlock_rounds(f);
    if (n == *std::max_element(counts.begin(), counts.end())) keldra::fresh_rounds(f, "/proc/self/exe");
    keldra::add_rounds(f);
  }
  return 0;
}
