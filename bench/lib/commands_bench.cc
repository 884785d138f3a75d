// What the command layer adds to a call: parsing, dispatch, the hand-off to
// a worker, writing the answer. A cheap command (is_unlocked) and the list
// of a 10,000-entry vault, each against its body called directly.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "base/env.h"
#include "keywrap/wrap.h"
#include "lib/app_dirs.h"
#include "lib/commands.h"
#include "lib/dispatch.h"
#include "lib/handlers_call.h"
#include "lib/settings.h"
#include "lib/worker_pool.h"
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

struct Fixture {
  fs::path dir;
  FixedAppDirs dirs{fs::path()};
  VaultState vault;
  // One worker: calls are made one at a time here, and a single call takes
  // the same path through a pool of any size.
  WorkerPool pool{1};
  AppHandle app;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "keldra-commands-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    dirs = FixedAppDirs(dir);
    const fs::path data = *app_data_dir(dirs);
    const fs::path path = data / "vault.keldra";
    Unlocked v;
    v.level = "normal";
    v.kdf = KdfParams{8, 1, 1};  // the cost is not what is measured here
    v.key = SecretBytes(kKeyBytes);
    if (!random_fill(v.key.span())) std::abort();
    auto pw = wrap_key(as_bytes(kPassword), v.kdf, v.key.span());
    if (!pw) std::abort();
    v.pw = std::move(*pw);
    v.data.groups = {"Travail", "Maison"};
    for (int i = 0; i < kEntries; ++i) v.data.entries.push_back(sample_entry(i));
    if (!save_vault(path, v)) std::abort();
    if (!vault.unlock_vault_file(path, kPassword)) std::abort();
    app.dirs = &dirs;
    app.states.vault = &vault;
    app.pool = &pool;
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A one-shot signal that sleeps instead of spinning, so the waiting side
// takes no processor time from the worker.
class Signal {
 public:
  void set(std::size_t value) {
    std::lock_guard l(mu_);
    value_ = value;
    set_ = true;
    cv_.notify_one();
  }
  std::size_t wait() {
    std::unique_lock l(mu_);
    cv_.wait(l, [this] { return set_; });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  std::size_t value_ = 0;
};

// Waits until the worker has finished what it was running (a handler's tail
// after its answer included), so it is not counted in the next measurement.
void drain(Fixture& f) {
  // Shared: the worker may still be returning from the job when this returns.
  auto done = std::make_shared<Signal>();
  f.pool.submit([done] { done->set(0); });
  done->wait();
}

// One call through the dispatcher, waited for the way a caller would.
std::size_t call(Fixture& f, std::string_view name) {
  auto done = std::make_shared<Signal>();
  CommandRequest request{std::string(name), CommandArgs::json(std::string_view("{}")), &f.app, nullptr,
                         Responder([done](bool ok, SecretString payload) { done->set(ok ? payload.size() : 0); })};
  if (!dispatch_command(std::move(request))) std::abort();
  return done->wait();
}

// Wall time until the answer arrives.
struct Sums {
  double body_us = 0, layer_us = 0;
  int n = 0;
};
Sums g_cheap, g_list;

double elapsed_us(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - since).count();
}

// Times `body` and the command alternately, so a busy machine weighs on
// both alike. The body's clock stops once its result exists, as the
// command's stops once the answer arrives: the handler drops its result
// after answering, so dropping the body's result is not timed either.
template <class Body>
bool measure(Fixture& f, Sums& sums, std::string_view command, Body&& body, std::size_t& answer_bytes) {
  auto t0 = std::chrono::steady_clock::now();
  auto result = body();
  sums.body_us += elapsed_us(t0);
  const bool ok = result.second;
  { [[maybe_unused]] auto dropped = std::move(result); }
  auto t1 = std::chrono::steady_clock::now();
  answer_bytes = call(f, command);
  sums.layer_us += elapsed_us(t1);
  drain(f);
  ++sums.n;
  return ok;
}

void BM_IsUnlocked(benchmark::State& s) {
  Fixture& f = fixture();
  for (auto _ : s) {
    std::size_t bytes = 0;
    const bool ok = measure(f, g_cheap, "is_unlocked", [&] {
      const bool v = f.vault.is_unlocked();
      return std::pair(v, v);
    }, bytes);
    if (!ok || bytes != 4) s.SkipWithError("is_unlocked did not answer true");
  }
}

void BM_ListEntries(benchmark::State& s) {
  Fixture& f = fixture();
  for (auto _ : s) {
    std::size_t bytes = 0;
    const bool ok = measure(f, g_list, "list_entries", [&] {
      auto list = f.vault.list_entries();  // what the handler writes the answer from
      const bool ok = list && list->size() == kEntries;
      return std::pair(std::move(list), ok);
    }, bytes);
    if (!ok || bytes < 100) s.SkipWithError("list_entries failed");
  }
}

BENCHMARK(BM_IsUnlocked)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ListEntries)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace
}  // namespace keldra

int main(int argc, char** argv) {
  using keldra::g_cheap;
  using keldra::g_list;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto mean = [](double sum, int n) { return n > 0 ? sum / n : 0.0; };
  auto report = [&](const char* what, const keldra::Sums& s) {
    const double body = mean(s.body_us, s.n), layer = mean(s.layer_us, s.n);
    std::printf("%s: until the answer %.1f us, body alone %.1f us: +%.1f us, %.2fx\n", what, layer, body,
                layer - body, body > 0 ? layer / body : 0.0);
  };
  std::printf("\nworker pool of %zu threads\n", keldra::fixture().pool.size());
  std::printf("targets: under 20 us added to is_unlocked; list_entries within 1.20x of its body\n");
  report("is_unlocked", g_cheap);
  report("list_entries (10,000 entries)", g_list);
  benchmark::Shutdown();
  return 0;
}
