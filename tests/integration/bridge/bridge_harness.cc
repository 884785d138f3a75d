// Test harness for the browser bridge over a real vault: the desktop
// program's bridge role, its host registration and the relay, in one
// executable so that the relay's server check accepts the server as it
// would the desktop program.
//
//   bridge_harness serve [--entries N] [--request-wait-ms MS]
//       Opens the vault in $XDG_DATA_HOME's application folder (created on
//       first use with the master password "master"; N generated entries
//       are put in a new vault first), serves the bridge socket (closing
//       connections silent for MS milliseconds, by default as the program
//       does), and takes
//       control requests on standard input, one native messaging frame
//       each, each answered by one frame ("ok", "ok <value>" or
//       "err <code>"):
//         pair | advance <ms> | lock | unlock | links | clears | revoke <id>
//         add <TAB> name <TAB> url <TAB> password
//       "advance" moves the monotonic clock the pairing window is read on.
//       Standard input ending stops the server.
//   bridge_harness install <typed extension id>
//       Registers this executable as the native messaging host.
//   bridge_harness chrome-extension://<id>/
//       The relay, as a browser starts it.
//
// Also built as a stand-in for the desktop program's library
// (bridge_harness_app): beside a hard link of the real executable, the real
// `keldra` then serves the bridge, so that relays started from the real
// executable trust it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_library.h"
#include "base/env.h"
#include "keywrap/kdf.h"
#include "keywrap/wrap.h"
#include "lib/app_dirs.h"
#include "lib/bridge.h"
#include "lib/native_host.h"
#include "lib/settings.h"
#include "pipe/endpoint.h"
#include "pipe/frame.h"
#include "pipe/relay.h"
#include "pipe/server.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

constexpr std::string_view kMaster = "master";
// Cheap derivation: the cost is not what these tests look at.
constexpr KdfCostTable kCheap{.normal = {64, 1, 1}, .fort = {64, 1, 1}, .parano = {64, 1, 1},
                              .recovery = {64, 1, 1}};

// The system clocks, with the monotonic one moved on by the tests.
class MovableClock : public Clock {
 public:
  std::atomic<std::int64_t> offset_ms{0};
  std::int64_t unix_seconds() noexcept override { return system_clock().unix_seconds(); }
  std::int64_t monotonic_ms() noexcept override { return system_clock().monotonic_ms() + offset_ms.load(); }
};

SecretString text(const std::string& s) { return SecretString(std::string_view(s)); }

Entry generated_entry(int i) {
  const std::string n = std::to_string(i);
  Entry e;
  e.id = "gen-" + std::string(12 - n.size(), '0') + n;
  e.name = text("Account " + n);
  e.username = text("user" + n + "@example.org");
  e.password = text("Pw#" + n + "-q7Lx!93mZ");
  e.url = text("https://login.site" + n + ".example.com/session");
  e.note = text("Note " + n);
  e.kind = "login";
  e.modified = e.password_modified = e.updated_at = 1'700'000'000 + i;
  e.autofill = true;
  return e;
}

// A new vault file holding `count` generated entries, written directly: one
// save instead of one per entry.
bool seed_vault(const std::filesystem::path& path, int count) {
  Unlocked vault;
  vault.level = "normal";
  vault.kdf = level_cost("normal");
  vault.key = SecretBytes(kKeyBytes);
  if (!random_fill(vault.key.span())) return false;
  auto pw = wrap_key(as_bytes(kMaster), vault.kdf, vault.key.span());
  if (!pw) return false;
  vault.pw = std::move(*pw);
  vault.data.entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) vault.data.entries.push_back(generated_entry(i));
  std::filesystem::create_directories(path.parent_path());
  return save_vault(path, vault).has_value();
}

bool open_vault(VaultState& state, const std::filesystem::path& path, int entries) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (entries > 0) {
      if (!seed_vault(path, entries)) return false;
    } else {
      return state.create_vault_file(path, kMaster, "normal", false).has_value();
    }
  }
  return state.unlock_vault_file(path, kMaster).has_value();
}

std::string split_next(std::string_view& rest, char sep) {
  const auto at = rest.find(sep);
  std::string part(rest.substr(0, at));
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return part;
}

class Server {
 public:
  Server(const AppDirs& dirs, MovableClock& clock) : dirs_(dirs), clock_(clock) {}

  std::string control(std::string_view request) {
    std::string_view rest = request;
    const std::string verb = split_next(rest, request.find('\t') != std::string_view::npos ? '\t' : ' ');
    if (verb == "pair") return result(bridge_pair(pairing_));
    if (verb == "advance") {
      clock_.offset_ms += std::atoll(std::string(rest).c_str());
      return "ok";
    }
    if (verb == "lock") {
      state_.lock_vault();
      return "ok";
    }
    if (verb == "unlock") return state_.unlock_vault_file(path(), kMaster) ? "ok" : "err unlock";
    if (verb == "links") {
      auto links = state_.bridge_list();
      return links ? "ok " + std::to_string(links->size()) : "err " + vault_error_code(links.error());
    }
    if (verb == "clears") return "ok " + std::to_string(clears_.load());
    if (verb == "revoke") return result(bridge_revoke(dirs_, state_, rest));
    if (verb == "add") return add(rest);
    return "err unknown request";
  }

  VaultState& state() { return state_; }
  Pairing& pairing() { return pairing_; }
  std::atomic<int>& clears() { return clears_; }
  std::filesystem::path path() const { return *vault_path(dirs_); }

 private:
  static std::string result(const std::expected<void, std::string>& r) { return r ? "ok" : "err " + r.error(); }

  std::string add(std::string_view rest) {
    EntryInput in;
    in.name = text(split_next(rest, '\t'));
    in.url = text(split_next(rest, '\t'));
    in.password = text(split_next(rest, '\t'));
    in.username = text("ann");
    in.kind = "login";
    in.autofill = true;
    auto id = state_.insert_entry(path(), std::move(in));
    return id ? "ok " + *id : "err " + vault_error_code(id.error());
  }

  const AppDirs& dirs_;
  MovableClock& clock_;
  VaultState state_;
  Pairing pairing_;
  std::atomic<int> clears_{0};
};

int serve(int argc, char** argv) {
  int entries = 0;
  std::chrono::milliseconds request_wait = kRequestWait;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--entries") entries = std::atoi(argv[i + 1]);
    if (flag == "--request-wait-ms") request_wait = std::chrono::milliseconds(std::atoll(argv[i + 1]));
  }
  ScopedKdfCosts cheap(kCheap);
  MovableClock clock;
  ScopedClock scoped(clock);
  AppDirs dirs;
  Server server(dirs, clock);
  auto path = vault_path(dirs);
  if (!path || !open_vault(server.state(), *path, entries)) {
    std::fprintf(stderr, "cannot open the vault\n");
    return 2;
  }

  auto handler = make_bridge_handler(server.state(), server.pairing(), dirs, [&server] { ++server.clears(); });
  std::thread([handler, request_wait] {
    auto served = serve_pipe(pipe_name(), handler, request_wait);
    std::fprintf(stderr, "%s\n", served.error().text.c_str());
    std::_Exit(3);
  }).detach();

  for (;;) {
    auto request = read_frame(STDIN_FILENO);
    if (!request) break;
    if (!write_frame(STDOUT_FILENO, server.control(as_text(request->span())))) break;
  }
  // The server thread never returns by itself; leave without unwinding it.
  std::_Exit(0);
}

int install(std::string_view typed) {
  AppDirs dirs;
  HostPlaces places{current_executable, [&dirs] { return app_data_dir(dirs); }};
  auto installed = bridge_install(places, typed);
  if (!installed) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(installed.error().size()), installed.error().data());
    return 1;
  }
  return 0;
}

int run(int argc, char** argv) {
  const std::string_view mode = argc >= 2 ? argv[1] : "";
  if (mode == "serve") return serve(argc, argv);
  if (mode == "install" && argc == 3) return install(argv[2]);
  std::fprintf(stderr, "usage: %s serve [--entries N] [--request-wait-ms MS] | install ID | chrome-extension://ID/\n",
               argv[0]);
  return 2;
}

}  // namespace
}  // namespace keldra

int main(int argc, char** argv) {
  if (keldra::native_host_relay(argc, argv)) return 0;
  return keldra::run(argc, argv);
}

// The executable has settled the relay before calling this.
extern "C" int keldra_app_entry(int argc, char** argv) { return keldra::run(argc, argv); }
