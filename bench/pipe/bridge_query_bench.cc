// Query round trips of the browser bridge over a 10,000-entry vault, as a
// browser makes them: a new relay process per message, through the bridge
// socket to the program's request handler (the bridge test harness, which
// holds the server role over a real vault and the relay). Measured apart in
// the same run: the relay's start and exit alone, and the server's part (one
// query on a new socket connection, no relay).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"
#include "pipe/endpoint.h"
#include "pipe/frame.h"
#include "pipe/message.h"

extern char** environ;

namespace {

constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
constexpr const char* kEntries = "10000";
// One entry of the generated vault lives on this host; finding it means
// looking at the address of every entry.
constexpr const char* kPage = "https://login.site4242.example.com/account";
constexpr const char* kExpectedId = R"("id":"gen-000000004242")";

struct Spawned {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Spawned spawn(std::vector<std::string> args) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Spawned s;
  if (::posix_spawn(&s.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  s.in = in[1];
  s.out = out[0];
  return s;
}

bool read_all(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string framed(const std::string& message) {
  auto h = keldra::frame_header(static_cast<std::uint32_t>(message.size()));
  return std::string(h.begin(), h.end()) + message;
}

// One frame out to `fd_in`, one frame back from `fd_out`.
std::string exchange_frames(int fd_in, int fd_out, const std::string& message) {
  const std::string request = framed(message);
  if (::write(fd_in, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return {};
  std::array<std::uint8_t, 4> h{};
  if (!read_all(fd_out, reinterpret_cast<char*>(h.data()), 4)) return {};
  std::string reply(keldra::frame_length(h), '\0');
  return read_all(fd_out, reply.data(), reply.size()) ? reply : std::string();
}

// A browser's message: start a relay, one frame in, one frame out, exit.
std::string relay_round_trip(const std::string& message) {
  Spawned relay = spawn({KELDRA_BRIDGE_HARNESS, kOrigin});
  std::string reply = exchange_frames(relay.in, relay.out, message);
  ::close(relay.in);
  ::close(relay.out);
  ::waitpid(relay.pid, nullptr, 0);
  return reply;
}

// The relay's own cost: started and ended with no message.
bool relay_start_only() {
  Spawned relay = spawn({KELDRA_BRIDGE_HARNESS, kOrigin});
  ::close(relay.in);
  char c;
  bool ok = ::read(relay.out, &c, 1) == 0;
  ::close(relay.out);
  int st = 0;
  ::waitpid(relay.pid, &st, 0);
  return ok && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The server's part: a new connection carrying one exchange, as each relay
// request makes it.
std::string socket_exchange(const std::filesystem::path& path, const std::string& message) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  auto addr = keldra::unix_address(path);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            keldra::write_message(fd, keldra::as_bytes(message)).has_value();
  auto reply = ok ? keldra::read_message(fd) : std::unexpected(keldra::PipeError{});
  ::close(fd);
  return reply ? std::string(reply->view()) : std::string();
}

// The harness serving a 10,000-entry vault, paired once.
class Bridge {
 public:
  Bridge() {
    char tmpl[] = "/tmp/keldra-bench-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::filesystem::create_directory(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("TMPDIR", root_.c_str(), 1);
    ::setenv("USER", "bench", 1);
    socket_ = root_ / "run" / keldra::pipe_name();
    server_ = spawn({KELDRA_BRIDGE_HARNESS, "serve", "--entries", kEntries});
    if (exchange_frames(server_.in, server_.out, "pair") != "ok") return;
    for (int i = 0; i < 500 && query_.empty(); ++i) {
      auto creds = keldra::json::parse(relay_round_trip(R"({"action":"associate","client":"bench"})"));
      const keldra::json::Object* o = creds ? creds->if_object() : nullptr;
      if (o == nullptr || o->find("assoc") == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      query_ = R"({"action":"query","assoc":")" + std::string(o->find("assoc")->if_string()->view()) +
               R"(","secret":")" + std::string(o->find("secret")->if_string()->view()) + R"(","url":")" + kPage +
               R"("})";
    }
  }
  ~Bridge() {
    ::kill(server_.pid, SIGKILL);
    ::waitpid(server_.pid, nullptr, 0);
    std::filesystem::remove_all(root_);
  }
  const std::filesystem::path& socket() const { return socket_; }
  // Empty when pairing failed.
  const std::string& query() const { return query_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path socket_;
  Spawned server_;
  std::string query_;
};

Bridge& bridge() {
  static Bridge b;
  return b;
}

char g_summary[512];

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

template <class F>
double time_ms(F once, bool& ok) {
  auto t0 = std::chrono::steady_clock::now();
  ok = once() && ok;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

bool is_match(const std::string& reply) {
  return reply.starts_with(R"({"ok":true,"entries":[{)") && reply.find(kExpectedId) != std::string::npos;
}

// The three are interleaved so that the load of a shared machine weighs on
// each alike and the shares compare within one run.
void BM_QueryRoundTrip(benchmark::State& state) {
  Bridge& b = bridge();
  if (b.query().empty()) {
    state.SkipWithError("the harness did not pair");
    return;
  }
  std::vector<double> trip, start, server;
  bool ok = true;
  for (auto _ : state) {
    double t = time_ms([&] { return is_match(relay_round_trip(b.query())); }, ok);
    state.SetIterationTime(t / 1000);
    trip.push_back(t);
    start.push_back(time_ms(relay_start_only, ok));
    server.push_back(time_ms([&] { return is_match(socket_exchange(b.socket(), b.query())); }, ok));
  }
  if (!ok) {
    state.SkipWithError("a query failed");
    return;
  }
  const double p50 = percentile(trip, 0.5);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = percentile(trip, 0.99);
  state.counters["start_share"] = percentile(start, 0.5) / p50;
  state.counters["server_p50_ms"] = percentile(server, 0.5);
  std::snprintf(g_summary, sizeof g_summary,
                "query over 10,000 entries through a new relay: p50 %.3f ms, p99 %.3f ms\n"
                "relay start and exit alone:                    p50 %.3f ms (%.0f%% of the round trip's p50)\n"
                "server's part, query on a new connection:      p50 %.3f ms (%.1f%%), p99 %.3f ms\n",
                p50, percentile(trip, 0.99), percentile(start, 0.5), 100 * percentile(start, 0.5) / p50,
                percentile(server, 0.5), 100 * percentile(server, 0.5) / p50, percentile(server, 0.99));
}

BENCHMARK(BM_QueryRoundTrip)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fputs(g_summary, stdout);
  return 0;
}
