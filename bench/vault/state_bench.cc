// The open vault at 10,000 entries and the real "normal" cost: unlocking
// against one key derivation alone, and adding (durable save included) and
// listing against one plain write and fsync of a file of the vault's size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/env.h"
#include "keywrap/kdf.h"
#include "keywrap/wrap.h"
#include "vault/vault_file.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 10'000;
constexpr std::string_view kPassword = "un mot de passe maître assez long";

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

struct Fixture {
  fs::path dir;
  fs::path path;
  std::vector<std::uint8_t> salt;
  std::uintmax_t file_size = 0;
  VaultState state;

  Fixture() {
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
    vault.data.entries.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) vault.data.entries.push_back(sample_entry(i));
    if (!save_vault(path, vault)) std::abort();
    file_size = fs::file_size(path);
    if (!state.unlock_vault_file(path, kPassword)) std::abort();
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Each program run is one measurement, so the sums live here.
struct Sums {
  double derive_ms = 0, unlock_ms = 0, plain_ms = 0, add_ms = 0, list_ms = 0;
  int unlocks = 0, adds = 0, lists = 0;
};
Sums g_sums;

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The floor of any durable save: one write and one fsync of as many bytes.
bool plain_write(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::size_t done = 0;
  while (fd >= 0 && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = fd >= 0 && done == content.size() && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// Derivation and unlock alternate, so a busy machine weighs on both alike.
void BM_UnlockAgainstDerive(benchmark::State& s) {
  Fixture& f = fixture();
  VaultState state;
  for (auto _ : s) {
    auto t0 = std::chrono::steady_clock::now();
    auto key = derive_key(as_bytes(kPassword), f.salt, level_cost("normal"));
    g_sums.derive_ms += elapsed_ms(t0);
    state.lock_vault();  // dropping the previous vault is not part of unlocking
    auto t1 = std::chrono::steady_clock::now();
    auto unlocked = state.unlock_vault_file(f.path, kPassword);
    g_sums.unlock_ms += elapsed_ms(t1);
    ++g_sums.unlocks;
    if (!key || !unlocked) s.SkipWithError("derive or unlock failed");
  }
}

void BM_AddEntryAgainstPlainWrite(benchmark::State& s) {
  Fixture& f = fixture();
  const std::string content(f.file_size, 'k');
  const std::string plain = (f.dir / "plain").string();
  for (auto _ : s) {
    auto t0 = std::chrono::steady_clock::now();
    const bool written = plain_write(plain, content);
    g_sums.plain_ms += elapsed_ms(t0);
    auto t1 = std::chrono::steady_clock::now();
    auto added = f.state.insert_entry(f.path, sample_input());
    g_sums.add_ms += elapsed_ms(t1);
    ++g_sums.adds;
    if (!written || !added) s.SkipWithError("write or add failed");
  }
}

void BM_ListEntries(benchmark::State& s) {
  Fixture& f = fixture();
  for (auto _ : s) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    {
      auto list = f.state.list_entries();  // made and dropped, as the command layer does
      ok = list && list->size() >= static_cast<std::size_t>(kEntries);
      benchmark::DoNotOptimize(list);
    }
    g_sums.list_ms += elapsed_ms(t0);
    ++g_sums.lists;
    if (!ok) s.SkipWithError("list failed");
  }
}

BENCHMARK(BM_UnlockAgainstDerive)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseRealTime();
BENCHMARK(BM_AddEntryAgainstPlainWrite)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_ListEntries)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace
}  // namespace keldra

int main(int argc, char** argv) {
  using keldra::g_sums;
  using keldra::ratio;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto mean = [](double sum, int n) { return n > 0 ? sum / n : 0.0; };
  const double derive = mean(g_sums.derive_ms, g_sums.unlocks), unlock = mean(g_sums.unlock_ms, g_sums.unlocks),
               plain = mean(g_sums.plain_ms, g_sums.adds), add = mean(g_sums.add_ms, g_sums.adds),
               list = mean(g_sums.list_ms, g_sums.lists);
  std::printf("\n%d entries, vault file %ju bytes, level \"normal\"\n", keldra::kEntries,
              keldra::fixture().file_size);
  std::printf("unlock_vault %.1f ms / derive_key %.1f ms: %.3fx (target <= 1.10x); beyond the derivation %.1f ms\n",
              unlock, derive, ratio(unlock, derive), unlock - derive);
  std::printf("add_entry (durable save) %.2f ms / plain write+fsync %.2f ms: %.2fx\n", add, plain, ratio(add, plain));
  std::printf("list_entries %.2f ms / plain write+fsync %.2f ms: %.2fx\n", list, plain, ratio(list, plain));
  benchmark::Shutdown();
  return 0;
}
