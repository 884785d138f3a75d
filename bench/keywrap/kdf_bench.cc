// derive_key at the three level costs against the primitives it wraps:
// a bare crypto_pwhash call (target: ratio <= 1.05) and libargon2 (the fast
// path should take about half its time). Prints the ratios after the runs.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "keywrap/kdf.h"

namespace {

using keldra::KdfParams;

// Each measurement is one derivation. The rounds are interleaved and the
// fastest of each kept, so that a burst of load elsewhere on the machine
// does not land on one side of a ratio only; the cheap cost gets more rounds
// since it is the noisiest, and the whole run stays around half a minute.
struct Level {
  const char* name;
  KdfParams cost;
  int rounds;
};
constexpr Level kLevels[] = {
    {"64MiB/3", {65536, 3, 1}, 5},
    {"256MiB/4", {262144, 4, 1}, 3},
    {"512MiB/5", {524288, 5, 1}, 2},
};
constexpr int kMaxRounds = 5;

const std::string kPassword = "correct horse battery staple";
constexpr std::uint8_t kSalt[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

std::span<const std::uint8_t> password_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()};
}

void run_derive_key(benchmark::State& state, KdfParams cost) {
  for (auto _ : state) {
    auto key = keldra::derive_key(password_bytes(), kSalt, cost);
    if (!key) {
      state.SkipWithError("derive_key failed");
      break;
    }
    benchmark::DoNotOptimize(key->data());
  }
}

void run_crypto_pwhash(benchmark::State& state, KdfParams cost) {
  unsigned char out[32];
  for (auto _ : state) {
    if (crypto_pwhash(out, sizeof out, kPassword.data(), kPassword.size(), kSalt, cost.iterations,
                      std::size_t{cost.mem_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
      state.SkipWithError("crypto_pwhash failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

void run_libargon2(benchmark::State& state, KdfParams cost) {
  unsigned char out[32];
  for (auto _ : state) {
    if (argon2id_hash_raw(cost.iterations, cost.mem_kib, cost.parallelism, kPassword.data(), kPassword.size(), kSalt,
                          sizeof kSalt, out, sizeof out) != ARGON2_OK) {
      state.SkipWithError("argon2id_hash_raw failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

// Keeps the fastest wall time of each measured function and cost.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const double t = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [it, fresh] = seconds_.try_emplace(run.run_name.function_name, t);
      if (!fresh && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const double* find(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

std::string name_of(const char* what, const Level& level) { return std::string(what) + "/" + level.name; }

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  for (int round = 0; round < kMaxRounds; ++round) {
    for (const auto& level : kLevels) {
      if (round >= level.rounds) continue;
      for (auto* b :
           {benchmark::RegisterBenchmark(name_of("derive_key", level).c_str(), run_derive_key, level.cost),
            benchmark::RegisterBenchmark(name_of("crypto_pwhash", level).c_str(), run_crypto_pwhash, level.cost),
            benchmark::RegisterBenchmark(name_of("libargon2", level).c_str(), run_libargon2, level.cost)}) {
        b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::printf("\nfastest round of each\n%-10s %15s %26s %22s\n", "cost", "derive_key ms", "derive_key/crypto_pwhash",
              "derive_key/libargon2");
  for (const auto& level : kLevels) {
    const double* ours = collector.find(name_of("derive_key", level));
    const double* sodium = collector.find(name_of("crypto_pwhash", level));
    const double* argon2 = collector.find(name_of("libargon2", level));
    if (ours == nullptr || sodium == nullptr || argon2 == nullptr) continue;
    std::printf("%-10s %15.0f %26.3f %22.3f\n", level.name, *ours * 1e3, *ours / *sodium, *ours / *argon2);
  }
  std::printf("target: derive_key/crypto_pwhash <= 1.05 at every cost\n");
  return 0;
}
