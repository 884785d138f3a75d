// What the command layer adds to a call: parsing, dispatch, the hand-off to
// a worker, writing the answer. A cheap command (is_unlocked) against its
// body called directly, and the list of a 10,000-entry vault against the
// JSON writer's own time for the same answer; interleaved rounds, min /
// median / max of their ratios.

#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/env.h"
#include "keywrap/wrap.h"
#include "lib/app_dirs.h"
#include "lib/commands.h"
#include "lib/dispatch.h"
#include "lib/handlers_call.h"
#include "lib/settings.h"
#include "lib/worker_pool.h"
#include "measure.h"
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

constexpr int kCheapRounds = 9;
constexpr int kCheapCalls = 200;  // per side and round: one call is a few microseconds
constexpr int kListRounds = 15;

// The cheap command against its body: each round alternates body and
// command call by call; the body takes nanoseconds, so the figure is the
// time the layer adds per call.
void cheap_rounds(Fixture& f) {
  std::vector<double> added_us;
  for (int round = 0; round < kCheapRounds; ++round) {
    double body = 0, layer = 0;
    for (int i = 0; i < kCheapCalls; ++i) {
      bool unlocked = false;
      std::size_t bytes = 0;
      const auto [l, b] = bench::paired_round(
          i, [&] { bytes = call(f, "is_unlocked"); }, [&] { unlocked = f.vault.is_unlocked(); });
      drain(f);
      bench::check(unlocked && bytes == 4, "is_unlocked");
      body += b;
      layer += l;
    }
    added_us.push_back((layer - body) * 1e3 / kCheapCalls);
  }
  std::sort(added_us.begin(), added_us.end());
  std::printf("is_unlocked: %.1f us / %.1f us / %.1f us added per call (min / median / max); target under 20 us\n",
              added_us.front(), added_us[added_us.size() / 2], added_us.back());
}

// list_entries until its answer arrives, against the JSON writer writing
// the same answer from summaries made beforehand (outside the clock): what
// the command layer adds to the writing itself.
void list_rounds(Fixture& f) {
  auto summaries = f.vault.list_entries();
  bench::check(summaries && summaries->size() == kEntries, "list_entries");
  bench::Ratios ratios;
  for (int round = 0; round < kListRounds; ++round) {
    std::size_t answer_bytes = 0;
    SecretString out;  // dropped after the clock stops, as the answer is
    const auto [layer, writer] = bench::paired_round(
        round, [&] { answer_bytes = call(f, "list_entries"); },
        [&] {
          out.reserve(result_size_hint(*summaries));
          json::Writer w(out);
          write_result(w, *summaries);
          if (!w.status()) out.clear();
        });
    drain(f);
    bench::check(answer_bytes == out.size() && answer_bytes > 100, "list_entries answer");
    ratios.add(layer, writer);
  }
  ratios.print("list_entries (10,000 entries) through the command layer / the JSON writer alone", "<= 1.3x");
}

}  // namespace
}  // namespace keldra

int main() {
  keldra::Fixture& f = keldra::fixture();
  std::printf("worker pool of %zu threads\n", f.pool.size());
  keldra::cheap_rounds(f);
  keldra::list_rounds(f);
  return 0;
}
