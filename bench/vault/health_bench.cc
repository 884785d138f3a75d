// 10,000 rows and entries: importing a CSV export into an open vault (the
// command as the page runs it: read, parse, one durable save) against the
// decrypt-and-read part of unlocking the result, and the weak and reused
// password checks against listing the same vault.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "keywrap/wrap.h"
#include "lib/health_commands.h"
#include "lib/import_commands.h"
#include "lib/settings.h"
#include "vault/vault_file.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

// The open dialog, answered with the export every time.
class PickExport : public DialogService {
 public:
  using PathResult = std::expected<std::optional<fs::path>, ServiceError>;
  explicit PickExport(fs::path csv) : csv_(std::move(csv)) {}
  PathResult pick_folder() override { return std::nullopt; }
  PathResult open_file(const FileFilter&) override { return csv_; }
  PathResult save_file(const FileFilter&, std::string_view) override { return std::nullopt; }

 private:
  fs::path csv_;
};

constexpr int kRows = 10'000;
constexpr std::string_view kPassword = "un mot de passe maître assez long";
// The import's cost does not depend on the key derivation, so the vaults
// made for each round derive cheaply.
constexpr KdfCostTable kCheap{.normal = {64, 1, 1}, .fort = {64, 1, 1}, .parano = {64, 1, 1}, .recovery = {64, 1, 1}};

// A Bitwarden-style export; every fifth password is reused, every seventh weak.
std::string export_text() {
  std::string csv = "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n";
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    const std::string password = i % 7 == 0 ? "azerty" + n : i % 5 == 0 ? "Commun#2024-partage" : "Pw#" + n + "-q7Lx!93mZ";
    csv += (i % 4 == 0 ? "Travail" : "Maison") + std::string(",,login,Compte ") + n + ",\"Remarque " + n +
           "\navec une seconde ligne\",,0,https://login.site" + n + ".example.com/session,utilisateur" + n +
           "@example.org," + password + ",\n";
  }
  return csv;
}

struct Fixture {
  fs::path dir;
  fs::path csv;
  FixedAppDirs dirs{""};
  PickExport dialogs{""};
  std::uintmax_t csv_size = 0;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "keldra-health-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    csv = dir / "export.csv";
    const std::string text = export_text();
    if (!write_file_atomic(csv, dir / "export.tmp", as_bytes(text))) std::abort();
    csv_size = text.size();
    dirs = FixedAppDirs(dir / "data");
    dialogs = PickExport(csv);
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

struct Sums {
  double import_ms = 0, open_ms = 0, checks_ms = 0, list_ms = 0;
  int imports = 0, checks = 0;
  std::uintmax_t vault_size = 0;
};
Sums g_sums;

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Reading, parsing and decrypting the vault file with its data key: what
// unlocking costs beyond the key derivation.
bool open_file(const fs::path& path, const SecretBytes& key) {
  auto bytes = vault_read_limited(path, kVaultReadLimit);
  if (!bytes) return false;
  auto file = parse_vault_file_v2(bytes->span());
  if (!file) return false;
  auto vault = open_v2(*file, key);
  return vault && vault->data.entries.size() == static_cast<std::size_t>(kRows);
}

// The data key of the vault at `path`, unwrapped with the password.
std::optional<SecretBytes> data_key(const fs::path& path) {
  auto bytes = vault_read_limited(path, kVaultReadLimit);
  if (!bytes) return std::nullopt;
  auto file = parse_vault_file_v2(bytes->span());
  if (!file) return std::nullopt;
  auto pw = decode_wrapped(file->pw_salt, file->pw_nonce, file->pw_wrap);
  if (!pw) return std::nullopt;
  auto key = unwrap_key(as_bytes(kPassword), {file->kdf_mem_kib, file->kdf_iterations, file->kdf_parallelism}, *pw);
  if (!key) return std::nullopt;
  return std::move(*key);
}

// Each round imports into a new empty vault, then opens the result; the
// two alternate so a busy machine weighs on both alike.
void BM_ImportAgainstOpen(benchmark::State& s) {
  Fixture& f = fixture();
  ScopedKdfCosts costs(kCheap);
  for (auto _ : s) {
    s.PauseTiming();
    fs::remove_all(f.dir / "data");
    VaultState state;
    const bool created =
        create_vault(f.dirs, state, SecretString(kPassword), "normal", false).has_value();
    s.ResumeTiming();

    auto t0 = std::chrono::steady_clock::now();
    auto added = import_csv(f.dirs, state, f.dialogs);
    g_sums.import_ms += elapsed_ms(t0);

    const fs::path vault = vault_path(f.dirs).value();
    auto key = data_key(vault);
    auto t1 = std::chrono::steady_clock::now();
    const bool opened = key && open_file(vault, *key);
    g_sums.open_ms += elapsed_ms(t1);
    ++g_sums.imports;
    g_sums.vault_size = fs::file_size(vault);
    if (!created || !added || *added != static_cast<std::uint64_t>(kRows) || !opened) {
      s.SkipWithError("create, import or open failed");
    }
  }
}

void BM_ChecksAgainstList(benchmark::State& s) {
  Fixture& f = fixture();
  ScopedKdfCosts costs(kCheap);
  fs::remove_all(f.dir / "data");
  VaultState state;
  if (!create_vault(f.dirs, state, SecretString(kPassword), "normal", false) ||
      !import_csv(f.dirs, state, f.dialogs)) {
    s.SkipWithError("setup failed");
    return;
  }
  for (auto _ : s) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    {
      auto weak = find_weak(state);
      auto reused = find_duplicates(state);
      ok = weak && reused && !weak->empty() && reused->size() == 1;
      benchmark::DoNotOptimize(weak);
      benchmark::DoNotOptimize(reused);
    }
    g_sums.checks_ms += elapsed_ms(t0);
    auto t1 = std::chrono::steady_clock::now();
    {
      auto list = state.list_entries();  // made and dropped, as the command layer does
      ok = ok && list && list->size() == static_cast<std::size_t>(kRows);
      benchmark::DoNotOptimize(list);
    }
    g_sums.list_ms += elapsed_ms(t1);
    ++g_sums.checks;
    if (!ok) s.SkipWithError("checks or list failed");
  }
}

BENCHMARK(BM_ImportAgainstOpen)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_ChecksAgainstList)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace
}  // namespace keldra

int main(int argc, char** argv) {
  using keldra::g_sums;
  using keldra::ratio;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto mean = [](double sum, int n) { return n > 0 ? sum / n : 0.0; };
  const double import = mean(g_sums.import_ms, g_sums.imports), open = mean(g_sums.open_ms, g_sums.imports),
               checks = mean(g_sums.checks_ms, g_sums.checks), list = mean(g_sums.list_ms, g_sums.checks);
  std::printf("\n%d rows, CSV %ju bytes, vault file after import %ju bytes\n", keldra::kRows,
              keldra::fixture().csv_size, g_sums.vault_size);
  std::printf("import_csv %.1f ms / unlock's read+decrypt %.1f ms: %.2fx (target < 5x)\n", import, open,
              ratio(import, open));
  std::printf("import_csv %.1f ms / list_entries %.2f ms: %.1fx\n", import, list, ratio(import, list));
  std::printf("find_weak + find_duplicates %.2f ms / list_entries %.2f ms: %.2fx\n", checks, list,
              ratio(checks, list));
  benchmark::Shutdown();
  return 0;
}
