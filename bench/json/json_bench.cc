// Reading and writing the content of a 10,000-entry vault. Throughput is
// printed as bytes_per_second (MB/s of JSON text).
#include <benchmark/benchmark.h>

#include <string>

#include "vault/records.h"

namespace keldra {
namespace {

SecretString text(const std::string& s) { return SecretString(std::string_view(s)); }

// Entries like a real vault holds: five texts of everyday lengths, two custom
// fields, a group, times, and now and then a character that needs escaping or
// lies beyond ASCII.
VaultData make_vault(std::size_t n) {
  VaultData d;
  d.entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    Entry& e = d.entries.emplace_back();
    e.id = "AbCdEfGhIj" + std::string(6 - std::min<std::size_t>(6, k.size()), '0') + k.substr(0, 6);
    e.name = text("Account " + k + (i % 7 == 0 ? " caf\xc3\xa9" : ""));
    e.username = text("user" + k + "@example.org");
    e.password = text("Xk9$mP2#vL7q" + k + (i % 5 == 0 ? "\"\\" : "!"));
    e.url = text("https://login.service-" + k + ".example.com/account/signin");
    e.note = text(i % 3 == 0 ? "Recovery codes kept in the safe.\nSecond line of the note." : "");
    e.group = text(i % 4 == 0 ? "Work" : "Personal");
    e.modified = 1'700'000'000 + static_cast<std::int64_t>(i);
    e.favorite = i % 10 == 0;
    e.kind = "login";
    e.fields.push_back({text("PIN"), text(std::to_string(1000 + i % 9000)), true});
    e.fields.push_back({text("Security question"), text("Name of the first pet: Rex"), false});
    e.password_modified = e.modified - 86'400;
    e.updated_at = e.modified;
  }
  d.groups = {"Work", "Personal"};
  d.fav_groups = {"Work"};
  d.browsers.push_back({"qrstuvwxyzABCDEF", text("secret-secret-secret-secret-secret-secret-s"), "Chrome", 1'700'000'000});
  return d;
}

const VaultData& vault() {
  static const VaultData d = make_vault(10'000);
  return d;
}

void BM_WriteVaultData(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = write_vault_data(vault());
    if (!out) state.SkipWithError("write failed");
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

void BM_ParseVaultData(benchmark::State& state) {
  const SecretString json = *write_vault_data(vault());
  for (auto _ : state) {
    auto d = parse_vault_data(json.bytes());
    if (!d || d->entries.size() != 10'000) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(d->entries.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

BENCHMARK(BM_WriteVaultData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseVaultData)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldra

BENCHMARK_MAIN();
