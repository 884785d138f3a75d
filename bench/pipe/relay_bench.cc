// Round trips of the browser bridge as a browser makes them: a new relay
// process per message, through the bridge socket to a server answering with
// a fake handler (the test harness, which holds both roles). Also measured
// apart: the relay's start and exit alone, and one exchange on a new socket
// connection without any relay (the server's part).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pipe/endpoint.h"
#include "pipe/frame.h"
#include "pipe/message.h"

extern char** environ;

namespace {

constexpr const char* kPing = R"({"action":"ping"})";
constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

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

// Environment and server shared by every benchmark of the run.
class Bridge {
 public:
  Bridge() {
    char tmpl[] = "/tmp/keldra-bench-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    ::setenv("USER", "bench", 1);
    socket_ = root_ / keldra::pipe_name();
    server_ = spawn({KELDRA_PIPE_HARNESS, "serve"});
    for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Bridge() {
    ::kill(server_.pid, SIGKILL);
    ::waitpid(server_.pid, nullptr, 0);
    std::filesystem::remove_all(root_);
  }
  const std::filesystem::path& socket() const { return socket_; }

 private:
  bool ready() const {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    auto addr = keldra::unix_address(socket_);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
  std::filesystem::path root_;
  std::filesystem::path socket_;
  Spawned server_;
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

// A browser's message: start a relay, one frame in, one frame out, exit.
bool relay_round_trip() {
  static const std::string request = [] {
    auto h = keldra::frame_header(static_cast<std::uint32_t>(std::strlen(kPing)));
    return std::string(h.begin(), h.end()) + kPing;
  }();
  Spawned relay = spawn({KELDRA_PIPE_HARNESS, kOrigin});
  bool ok = ::write(relay.in, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  ::close(relay.in);
  std::array<std::uint8_t, 4> h{};
  std::string reply;
  ok = ok && read_all(relay.out, reinterpret_cast<char*>(h.data()), 4);
  if (ok) {
    reply.resize(keldra::frame_length(h));
    ok = read_all(relay.out, reply.data(), reply.size());
  }
  ::close(relay.out);
  ::waitpid(relay.pid, nullptr, 0);
  return ok && reply == R"({"ok":true,"unlocked":false})";
}

// The relay's own cost: started and ended with no message.
bool relay_start_only() {
  Spawned relay = spawn({KELDRA_PIPE_HARNESS, kOrigin});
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
bool socket_exchange(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  auto addr = keldra::unix_address(path);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            keldra::write_message(fd, keldra::as_bytes(kPing)).has_value();
  auto reply = ok ? keldra::read_message(fd) : std::unexpected(keldra::PipeError{});
  ::close(fd);
  return reply && !reply->empty();
}

// The three are interleaved so that the load of a shared machine weighs on
// each alike and the shares compare within one run.
void BM_RelayRoundTrip(benchmark::State& state) {
  const auto& path = bridge().socket();
  std::vector<double> trip, start, server;
  bool ok = true;
  for (auto _ : state) {
    double t = time_ms(relay_round_trip, ok);
    state.SetIterationTime(t / 1000);
    trip.push_back(t);
    start.push_back(time_ms(relay_start_only, ok));
    server.push_back(time_ms([&] { return socket_exchange(path); }, ok));
  }
  if (!ok) {
    state.SkipWithError("an exchange failed");
    return;
  }
  const double p50 = percentile(trip, 0.5);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = percentile(trip, 0.99);
  state.counters["start_share"] = percentile(start, 0.5) / p50;
  std::snprintf(g_summary, sizeof g_summary,
                "round trip through a new relay: p50 %.3f ms, p99 %.3f ms\n"
                "relay start and exit alone:     p50 %.3f ms (%.0f%% of the round trip's p50)\n"
                "server's part, new connection:  p50 %.3f ms (%.1f%%)\n",
                p50, percentile(trip, 0.99), percentile(start, 0.5), 100 * percentile(start, 0.5) / p50,
                percentile(server, 0.5), 100 * percentile(server, 0.5) / p50);
}

BENCHMARK(BM_RelayRoundTrip)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fputs(g_summary, stdout);
  return 0;
}
