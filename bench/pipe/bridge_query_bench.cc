// Query round trips of the browser bridge over a 10,000-entry vault, as a
// browser makes them: the real executable, the one the host manifest names,
// started anew per message as the relay, through the bridge socket to the
// program's request handler.
//
// A relay talks only to a server running the very same executable file, so
// the server is the real executable too: a hard link of it, with the bridge
// test harness beside it in place of the desktop program's library, serving
// a real vault. Measured in the same rounds: the relay's start and exit with
// no message, the same for a minimal C++ program as the yardstick, and the
// server's part (one query on a new connection, no relay).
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

#include "app/app_library.h"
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
  Spawned relay = spawn({KELDRA_PROGRAM, kOrigin});
  std::string reply = exchange_frames(relay.in, relay.out, message);
  ::close(relay.in);
  ::close(relay.out);
  ::waitpid(relay.pid, nullptr, 0);
  return reply;
}

// A start and exit with no message: the relay's own cost, or the yardstick's.
bool start_to_exit(const char* program) {
  Spawned p = spawn({program, kOrigin});
  ::close(p.in);
  char c;
  bool ok = ::read(p.out, &c, 1) == 0;
  ::close(p.out);
  int st = 0;
  ::waitpid(p.pid, &st, 0);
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

// The real executable serving a 10,000-entry vault, paired once.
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
    if (!place_server()) return;
    server_ = spawn({(server_dir_ / "keldra").string(), "serve", "--entries", kEntries});
    if (exchange_frames(server_.in, server_.out, "pair") != "ok") {
      error_ = "the server did not start";
      return;
    }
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
    if (query_.empty()) error_ = "the relay did not pair";
  }
  ~Bridge() {
    if (server_.pid > 0) {
      ::kill(server_.pid, SIGKILL);
      ::waitpid(server_.pid, nullptr, 0);
    }
    std::filesystem::remove_all(root_);
    if (!server_dir_.empty()) std::filesystem::remove_all(server_dir_);
  }
  const std::filesystem::path& socket() const { return socket_; }
  // Empty when the server serves.
  const std::string& error() const { return error_; }
  const std::string& query() const { return query_; }

 private:
  // A hard link of the real executable (the same file, so relays trust it)
  // in a folder of its own, where the harness is its application library.
  bool place_server() {
    std::string tmpl = KELDRA_BENCH_DIR "/server-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return fail("no folder for the server");
    server_dir_ = tmpl;
    std::error_code ec;
    std::filesystem::create_hard_link(KELDRA_PROGRAM, server_dir_ / "keldra", ec);
    if (ec) return fail("cannot hard-link the executable: " + ec.message());
    std::filesystem::create_symlink(KELDRA_HARNESS_LIBRARY, server_dir_ / keldra::kAppLibraryName, ec);
    if (ec) return fail("cannot place the harness library: " + ec.message());
    return true;
  }
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  std::filesystem::path root_;
  std::filesystem::path server_dir_;
  std::filesystem::path socket_;
  Spawned server_;
  std::string query_;
  std::string error_;
};

Bridge& bridge() {
  static Bridge b;
  return b;
}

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

// Each round takes the median of its samples; the rounds show the spread.
constexpr int kRounds = 7;
constexpr int kSamples = 60;

struct Round {
  double trip = 0;     // query through a new relay
  double relay = 0;    // relay start and exit, no message
  double minimal = 0;  // the yardstick's start and exit
  double server = 0;   // query on a new connection, no relay
};
std::vector<Round> g_rounds;

// The four are interleaved so that the load of a shared machine weighs on
// each alike and the ratios compare within one round.
Round measure_round(const Bridge& b, bool& ok) {
  std::vector<double> trip, relay, minimal, server;
  for (int i = 0; i < kSamples; ++i) {
    trip.push_back(time_ms([&] { return is_match(relay_round_trip(b.query())); }, ok));
    relay.push_back(time_ms([] { return start_to_exit(KELDRA_PROGRAM); }, ok));
    minimal.push_back(time_ms([] { return start_to_exit(KELDRA_MINIMAL); }, ok));
    server.push_back(time_ms([&] { return is_match(socket_exchange(b.socket(), b.query())); }, ok));
  }
  return {percentile(trip, 0.5), percentile(relay, 0.5), percentile(minimal, 0.5), percentile(server, 0.5)};
}

void BM_QueryRoundTrip(benchmark::State& state) {
  Bridge& b = bridge();
  if (!b.error().empty()) {
    state.SkipWithError(b.error().c_str());
    return;
  }
  bool ok = true;
  for (auto _ : state) {
    g_rounds.push_back(measure_round(b, ok));
    state.SetIterationTime(g_rounds.back().trip / 1000);
  }
  if (!ok) {
    state.SkipWithError("a query or a start failed");
    g_rounds.clear();
  }
}

BENCHMARK(BM_QueryRoundTrip)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseManualTime();

template <class F>
void print_row(const char* what, const char* unit, F of) {
  std::vector<double> v;
  for (const Round& r : g_rounds) v.push_back(of(r));
  std::printf("%-44s %9.3f %9.3f %9.3f %s\n", what, percentile(v, 0), percentile(v, 0.5), percentile(v, 1), unit);
}

void print_summary() {
  if (g_rounds.empty()) return;
  std::printf("\n%d rounds of %d interleaved samples; each round's median\n%-44s %9s %9s %9s\n", kRounds, kSamples, "",
              "min", "median", "max");
  print_row("query over 10,000 entries through a new relay", "ms", [](const Round& r) { return r.trip; });
  print_row("relay start and exit, no message", "ms", [](const Round& r) { return r.relay; });
  print_row("minimal C++ program start and exit", "ms", [](const Round& r) { return r.minimal; });
  print_row("server's part, query on a new connection", "ms", [](const Round& r) { return r.server; });
  print_row("relay start / minimal start", "x", [](const Round& r) { return r.relay / r.minimal; });
  print_row("query round trip / minimal start", "x", [](const Round& r) { return r.trip / r.minimal; });
  std::printf("targets: relay start <= 3x the minimal program's; round trip <= 10x\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  return 0;
}
