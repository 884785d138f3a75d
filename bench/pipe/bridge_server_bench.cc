// The bridge server's own part of an origin query over a 10,000-entry vault,
// in one process: the request handler alone, and the handler behind the
// bridge socket with a client that opens a new connection per request, as
// the relay does. Interleaved with them in every round: a ping on the same
// socket (what a request costs the server besides its answer) and a bare
// message round trip to a thread on a socket pair (what the machine's
// thread wake-ups cost at the moment), the baseline that the figures are
// set against.
//
// Prints, over the rounds, min / median / max of each round's p50, and of
// each round's ratios to the baseline.
//
//   bridge_server_bench [ROUNDS [PER_ROUND]]   (7 rounds by default; fewer
//                                              for a profiler's run)
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/bridge.h"
#include "pipe/endpoint.h"
#include "pipe/message.h"
#include "pipe/server.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 10'000;
constexpr int kRounds = 7;
constexpr int kPerRound = 400;
constexpr std::string_view kPassword = "bench";
// One entry lives on this host: finding it means looking at every entry.
constexpr std::string_view kPage = "https://login.site4242.example.com/account";
constexpr std::string_view kPing = R"({"action":"ping"})";
// The derivation is not what is measured.
constexpr KdfCostTable kCheap{.normal = {64, 1, 1}, .fort = {64, 1, 1}, .parano = {64, 1, 1}, .recovery = {64, 1, 1}};

SecretString text(const std::string& s) { return SecretString(std::string_view(s)); }

std::vector<EntryInput> generated_inputs() {
  std::vector<EntryInput> inputs(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    EntryInput& in = inputs[static_cast<std::size_t>(i)];
    in.name = text("Account " + n);
    in.username = text("user" + n + "@example.org");
    in.password = text("Pw#" + n + "-q7Lx!93mZ");
    in.url = text("https://login.site" + n + ".example.com/session");
    in.note = text("Note " + n);
    in.kind = "login";
    in.autofill = true;
  }
  return inputs;
}

// An unlocked vault of kEntries entries with one paired browser; gives the
// query request that this browser sends for kPage.
std::string open_vault(VaultState& state, const fs::path& path) {
  if (!state.create_vault_file(path, kPassword, "normal", false)) return {};
  if (!state.import_entries(path, generated_inputs())) return {};
  auto link = state.add_browser_link(path, "bench");
  if (!link) return {};
  return R"({"action":"query","assoc":")" + link->id + R"(","secret":")" + std::string(link->secret.view()) +
         R"(","url":")" + std::string(kPage) + R"("})";
}

// Answers each message on `fd` with the same bytes until it is closed.
void echo(int fd) {
  for (;;) {
    auto message = read_message(fd);
    if (!message || message->empty() || !write_message(fd, message->bytes())) return;
  }
}

// One request on a new connection.
std::string socket_exchange(const fs::path& socket, std::string_view message) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  auto addr = unix_address(socket);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            write_message(fd, as_bytes(message)).has_value();
  auto reply = ok ? read_message(fd) : std::unexpected(PipeError{});
  ::close(fd);
  return reply ? std::string(reply->view()) : std::string();
}

bool is_match(std::string_view reply) {
  return reply.starts_with(R"({"ok":true,"entries":[{)") && reply.find("Account 4242\"") != std::string_view::npos &&
         reply.find("},{") == std::string_view::npos;
}
bool is_pong(std::string_view reply) { return reply == R"({"ok":true,"unlocked":true})"; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Series {
  const char* what;
  std::function<bool()> once;
  std::vector<double> round;  // this round's times, ms
  std::vector<double> p50s;   // one per round
};

double time_ms(const std::function<bool()>& once, bool& ok) {
  auto t0 = std::chrono::steady_clock::now();
  ok = once() && ok;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void print_spread(const char* what, std::vector<double> v, const char* unit) {
  std::sort(v.begin(), v.end());
  std::printf("%-44s min %8.4f  median %8.4f  max %8.4f %s\n", what, v.front(), v[v.size() / 2], v.back(), unit);
}

int run(int rounds, int per_round) {
  char tmpl[] = "/tmp/keldra-server-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  fs::create_directory(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("TMPDIR", root.c_str(), 1);
  ::setenv("USER", "bench", 1);

  ScopedKdfCosts cheap(kCheap);
  // Never destroyed: the server thread serves until the process ends.
  auto* state = new VaultState;
  auto* pairing = new Pairing;
  const fs::path vault = root / "vault.keldra";
  const std::string query = open_vault(*state, vault);
  if (query.empty()) {
    std::fprintf(stderr, "cannot set up the vault\n");
    return 1;
  }
  auto* vault_bridge = new VaultStateBridge(*state);
  auto handler =
      std::make_shared<BridgeMessageHandler>(BridgeContext{*vault_bridge, *pairing, [vault] { return vault; }, [] {}});

  std::thread([handler] { (void)serve_pipe(pipe_name(), handler); }).detach();
  const fs::path socket = root / "run" / pipe_name();
  for (int i = 0; i < 500 && !is_pong(socket_exchange(socket, kPing)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  std::thread(echo, pair[1]).detach();
  auto bare_round_trip = [fd = pair[0]] {
    if (!write_message(fd, as_bytes(kPing))) return false;
    auto reply = read_message(fd);
    return reply && reply->view() == kPing;
  };

  // The baseline comes first: the ratios are taken to it.
  std::vector<Series> series = {
      {"bare round trip (baseline)", bare_round_trip, {}, {}},
      {"handler alone, query", [&] { return is_match(handler->handle_message(query).view()); }, {}, {}},
      {"handler alone, ping", [&] { return is_pong(handler->handle_message(kPing).view()); }, {}, {}},
      {"through the socket, query", [&] { return is_match(socket_exchange(socket, query)); }, {}, {}},
      {"through the socket, ping", [&] { return is_pong(socket_exchange(socket, kPing)); }, {}, {}},
  };
  bool ok = true;
  for (auto& s : series) (void)time_ms(s.once, ok);  // warm-up, and the replies checked once
  if (!ok) {
    std::fprintf(stderr, "a reply was not the expected one\n");
    return 1;
  }
  for (int r = 0; r < rounds; ++r) {
    for (auto& s : series) s.round.clear();
    for (int i = 0; i < per_round; ++i) {
      for (auto& s : series) s.round.push_back(time_ms(s.once, ok));
    }
    for (auto& s : series) s.p50s.push_back(median(s.round));
  }
  if (!ok) {
    std::fprintf(stderr, "a reply was not the expected one\n");
    return 1;
  }

  std::printf("origin query over %d entries, one match; %d rounds of %d interleaved requests each\n", kEntries, rounds,
              per_round);
  std::printf("p50 of each round:\n");
  for (const auto& s : series) print_spread(s.what, s.p50s, "ms");
  std::printf("ratio to the baseline of the same round:\n");
  for (std::size_t i = 1; i < series.size(); ++i) {
    std::vector<double> ratio;
    for (int r = 0; r < rounds; ++r) ratio.push_back(series[i].p50s[r] / series[0].p50s[r]);
    print_spread(series[i].what, ratio, "x");
  }
  std::printf("goal: the query through the socket under 0.5 ms p50\n");
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

}  // namespace
}  // namespace keldra

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : keldra::kRounds;
  const int per_round = argc > 2 ? std::max(1, std::atoi(argv[2])) : keldra::kPerRound;
  const int rc = keldra::run(rounds, per_round);
  std::fflush(stdout);
  // The server thread never returns; leave without unwinding it.
  std::_Exit(rc);
}
