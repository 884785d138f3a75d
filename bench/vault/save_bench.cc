// save_vault of a 10,000-entry vault, fsyncs included, against writing and
// fsyncing a file of the same size with plain POSIX calls.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vault/vault_file.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 10'000;

SecretString text(std::string_view s) { return SecretString(s); }

VaultData realistic_data() {
  VaultData d;
  d.entries.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    Entry e;
    e.id = "AAECAwQFBgc" + std::string(5 - std::min<std::size_t>(5, n.size()), 'x') + n.substr(0, 5);
    e.name = text("Compte numéro " + n);
    e.username = text("utilisateur" + n + "@example.org");
    e.password = text("Xk7#p2" + n + "!qZ9$wL4&mR");
    e.url = text("https://site" + n + ".example.com/connexion");
    e.note = text("Note de l'entrée " + n + "\nseconde ligne avec \"guillemets\".");
    e.group = text(i % 3 == 0 ? "Travail" : "Perso");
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
    if (!save_vault(dir / "vault.keldra", vault)) std::abort();
    file_size = fs::file_size(dir / "vault.keldra");
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SaveVault(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!save_vault(f.dir / "vault.keldra", f.vault)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.file_size));
  state.counters["file_bytes"] = static_cast<double>(f.file_size);
}

// The floor: one write and one fsync of the same number of bytes.
void BM_PlainWriteFsync(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string content(f.file_size, 'x');
  const std::string path = (f.dir / "plain.bin").string();
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t done = 0;
    while (fd >= 0 && done < content.size()) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd < 0 || done != content.size() || ::fsync(fd) != 0) state.SkipWithError("plain write failed");
    if (fd >= 0) ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.file_size));
}

// The durable replacement alone (temp file, fsync, rename, folder fsync) of
// the same bytes: what save_vault costs beyond serialising and sealing.
void BM_AtomicWrite(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string content(f.file_size, 'x');
  for (auto _ : state) {
    if (!write_file_atomic(f.dir / "atomic.bin", f.dir / "atomic.bin.tmp", as_bytes(content))) {
      state.SkipWithError("atomic write failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.file_size));
}

BENCHMARK(BM_SaveVault)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AtomicWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's mean time per iteration to print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        seconds_[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time of `name` over the plain write's, 0 when either did not run.
  double ratio(const std::string& name) const {
    auto it = seconds_.find(name);
    auto plain = seconds_.find("BM_PlainWriteFsync");
    if (it == seconds_.end() || plain == seconds_.end() || plain->second <= 0) return 0;
    return it->second / plain->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace keldra

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  keldra::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("save_vault of %d entries (%zu bytes) / plain write+fsync: %.2fx (target <= 1.5x)\n",
              keldra::kEntries, keldra::fixture().file_size, reporter.ratio("BM_SaveVault"));
  std::printf("durable atomic replace alone / plain write+fsync: %.2fx\n", reporter.ratio("BM_AtomicWrite"));
  benchmark::Shutdown();
  return 0;
}
