// The open vault at 10,000 entries and the real "normal" cost: unlocking
// against one key derivation alone, and adding (durable save included) and
// listing against one plain write and fsync of a file of the vault's size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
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

void BM_UnlockVault(benchmark::State& s) {
  Fixture& f = fixture();
  VaultState state;
  for (auto _ : s) {
    if (!state.unlock_vault_file(f.path, kPassword)) s.SkipWithError("unlock failed");
  }
}

void BM_DeriveKey(benchmark::State& s) {
  Fixture& f = fixture();
  for (auto _ : s) {
    auto key = derive_key(as_bytes(kPassword), f.salt, level_cost("normal"));
    if (!key) s.SkipWithError("derive failed");
    benchmark::DoNotOptimize(key);
  }
}

void BM_AddEntry(benchmark::State& s) {
  Fixture& f = fixture();
  for (auto _ : s) {
    if (!f.state.insert_entry(f.path, sample_input())) s.SkipWithError("add failed");
  }
}

void BM_ListEntries(benchmark::State& s) {
  Fixture& f = fixture();
  for (auto _ : s) {
    auto list = f.state.list_entries();
    if (!list || list->size() < static_cast<std::size_t>(kEntries)) s.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
}

// The floor of any durable save: one write and one fsync of as many bytes.
void BM_PlainWrite(benchmark::State& s) {
  Fixture& f = fixture();
  const std::string content(f.file_size, 'k');
  const std::string plain = (f.dir / "plain").string();
  for (auto _ : s) {
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t done = 0;
    while (fd >= 0 && done < content.size()) {
      const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    const bool ok = fd >= 0 && done == content.size() && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) s.SkipWithError("plain write failed");
  }
}

BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UnlockVault)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AddEntry)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ListEntries)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each benchmark's mean wall time per iteration for the ratios.
class MeanTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
        ms_[r.run_name.function_name] = 1e3 * r.real_accumulated_time / static_cast<double>(r.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double ms(const std::string& name) const {
    auto it = ms_.find(name);
    return it == ms_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> ms_;
};

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace
}  // namespace keldra

int main(int argc, char** argv) {
  using keldra::ratio;
  benchmark::Initialize(&argc, argv);
  keldra::MeanTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double derive = times.ms("BM_DeriveKey"), unlock = times.ms("BM_UnlockVault"),
               plain = times.ms("BM_PlainWrite"), add = times.ms("BM_AddEntry"), list = times.ms("BM_ListEntries");
  std::printf("\n%d entries, vault file %ju bytes, level \"normal\"\n", keldra::kEntries,
              keldra::fixture().file_size);
  std::printf("unlock_vault %.1f ms / derive_key %.1f ms: %.3fx (target <= 1.10x); beyond the derivation %.1f ms\n",
              unlock, derive, ratio(unlock, derive), unlock - derive);
  std::printf("add_entry (durable save) %.2f ms / plain write+fsync %.2f ms: %.2fx\n", add, plain, ratio(add, plain));
  std::printf("list_entries %.2f ms / plain write+fsync %.2f ms: %.2fx\n", list, plain, ratio(list, plain));
  benchmark::Shutdown();
  return 0;
}
