// The bridge server under load, as a separate process over a real vault:
// many raw clients at once, floods of requests and of bad messages, clients
// that never send. The server's threads and memory are read from /proc.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pipe/endpoint.h"
#include "pipe/message.h"
#include "pipe/server.h"
#include "support/test_support.h"

namespace keldra {
namespace {

using test::ChildProcess;
using test::frame;
using test::kPing;

constexpr const char* kPong = R"({"ok":true,"unlocked":true})";
constexpr const char* kClipclear = R"({"action":"clipclear","from":"load"})";
constexpr const char* kOk = R"({"ok":true})";
constexpr const char* kBadRequest = R"({"ok":false,"error":"e.badRequest"})";
constexpr const char* kHungUp = "<hung up>";
constexpr const char* kNoAnswer = "<no answer>";

// The harness's own threads: its main thread (control requests) and the
// accept loop's thread. Connection threads come on top and are kept for
// later connections.
constexpr int kOwnThreads = 2;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's runtime starts one background thread of its own.
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif
// Never more connection threads than slots, not even for a moment.
constexpr int kThreadBound = kMaxConnections + kOwnThreads + kRuntimeThreads;
// Long enough that no connection of these tests is given up for silence,
// however slowly the machine runs them; one test shortens it.
constexpr const char* kPatientWaitMs = "600000";
constexpr long kMemoryGrowthKib = 4 * 1024;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's quarantine holds freed memory back: sizes mean nothing.
// Its build looks for races and misuse, for which smaller floods will do.
constexpr bool kMemoryMeasurable = false;
constexpr int kLoad = 1;
#elif defined(__SANITIZE_THREAD__)
// The race detector's own records grow with the accesses it watches (some
// 9 MiB over one flood, where the plain build grows by tens of KiB), and
// keep growing however long the warm-up: sizes mean nothing here either.
// The floods keep their full size, for the races.
constexpr bool kMemoryMeasurable = false;
constexpr int kLoad = 5;
#else
constexpr bool kMemoryMeasurable = true;
constexpr int kLoad = 5;
#endif

// The threads of a process: all its /proc entries, and those the kernel is
// not yet tearing down (no PF_EXITING in the 9th field of their stat). A
// joined thread may linger a moment in the kernel, its slot rightly given
// back; a thread still running its own last steps counts as live.
struct Tasks {
  int all = 0;
  int live = 0;
};
Tasks tasks_of(pid_t pid) {
  constexpr unsigned long kExiting = 0x4;
  std::error_code ec;
  Tasks n;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;  // gone meanwhile
    ++n.all;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int i = 3; i <= 9; ++i) fields >> field;  // from the state on to the flags
    if (!fields || (std::stoul(field) & kExiting) == 0) ++n.live;
  }
  return n;
}
int task_count(pid_t pid) { return tasks_of(pid).live; }

// A size in KiB from /proc/<pid>/status ("VmRSS", "VmHWM"); -1 if absent.
long status_kib(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stol(line.substr(key.size() + 1));
    }
  }
  return -1;
}

struct Memory {
  long rss = 0;
  long hwm = 0;
};
Memory memory_of(pid_t pid) { return {status_kib(pid, "VmRSS"), status_kib(pid, "VmHWM")}; }

// The highest thread counts of a process while it is watched.
class ThreadWatch {
 public:
  explicit ThreadWatch(pid_t pid)
      : thread_([this, pid] {
          while (!stop_.load()) {
            const Tasks now = tasks_of(pid);
            peak_.all = std::max(peak_.all, now.all);
            peak_.live = std::max(peak_.live, now.live);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ThreadWatch() { stop(); }
  Tasks stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  Tasks peak_;
  std::thread thread_;
};

using Deadline = std::chrono::steady_clock::time_point;
Deadline after(std::chrono::seconds patience) { return std::chrono::steady_clock::now() + patience; }

// A raw connection to the bridge socket. Replies that do not come within
// a few seconds show as kNoAnswer rather than hanging the test.
class Client {
 public:
  explicit Client(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    (void)set_send_buffer(fd_);
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    auto addr = unix_address(socket);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) hang_up();
  }
  ~Client() { hang_up(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void hang_up() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The empty message, which asks the server to end the connection.
  void send_empty() {
    if (fd_ >= 0) (void)write_message(fd_, {});
  }

  // Whether the server closes the connection, with no reply; waits for
  // that until `give_up` at most.
  bool closed_by_server(Deadline give_up) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) != 1) return false;
    auto got = read_message(fd_);
    return got && got->empty();
  }

  // The reply, kHungUp when the server closed the connection, kNoAnswer
  // when it neither answered nor closed in time.
  std::string exchange(std::string_view request) {
    if (fd_ < 0 || !write_message(fd_, as_bytes(request))) return kHungUp;
    auto reply = read_message(fd_);
    if (!reply) return reply.error().text == system_error(EAGAIN).text ? kNoAnswer : kHungUp;
    return reply->empty() ? std::string(kHungUp) : std::string(reply->view());
  }

 private:
  int fd_ = -1;
};

// One request on a new connection, as the relay sends each. A connection
// hung up on before any answer was refused for want of a slot (the request
// was not read) and is tried again, until `give_up`.
std::string ask(const std::filesystem::path& socket, std::string_view request,
                Deadline give_up = after(std::chrono::seconds(5))) {
  std::string reply;
  do {
    reply = Client(socket).exchange(request);
    if (reply != kHungUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < give_up);
  return reply;
}

// A connection that the server has taken on (a ping answered on it).
std::unique_ptr<Client> served_client(const std::filesystem::path& socket) {
  for (int i = 0; i < 1000; ++i) {
    auto c = std::make_unique<Client>(socket);
    if (c->exchange(kPing) == kPong) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return nullptr;
}

// Runs `body(i)` on `n` threads at once and waits for all of them.
void at_once(int n, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
  for (auto& t : threads) t.join();
}

class BridgeLoad : public ::testing::Test {
 protected:
  BridgeLoad() {
    std::filesystem::create_directory(run_);
    ::chmod(run_.c_str(), 0700);
  }

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(kPatientWaitMs)); }

  // A server (in place of the one running, if any) that gives up silent
  // connections after `request_wait_ms`; ready once a ping is answered.
  void start(const char* request_wait_ms) {
    server_.reset();
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + run_.string(),
                                          "XDG_DATA_HOME=" + (root_ / "data").string(), "USER=tester",
                                          "TMPDIR=" + root_.path().string()};
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{KELDRA_BRIDGE_HARNESS, "serve", "--request-wait-ms", request_wait_ms}, env);
    ASSERT_EQ(control("clears"), "ok 0") << server_->read_err_rest();
    // Served, then ended by its empty message: once the server has closed
    // it, its slot is free again and every slot is there for the test.
    auto probe = served_client(socket());
    ASSERT_NE(probe, nullptr);
    probe->send_empty();
    ASSERT_TRUE(probe->closed_by_server(after(std::chrono::seconds(60))));
  }

  std::string control(std::string_view request) {
    server_->write_in(frame(request));
    return server_->read_frame().value_or("(no answer)");
  }
  int clears() { return std::stoi(control("clears").substr(3)); }

  // Waits for the server's thread count to reach `want`; gives the last seen.
  int settle(int want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int n = 0;
    while ((n = task_count(pid())) != want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return n;
  }

  pid_t pid() const { return server_->pid(); }
  std::filesystem::path socket() const { return run_ / "com.keldra.bridge-tester"; }

  // Prints the figures and holds them to the bounds.
  void check(const char* what, Tasks peak, Memory before, Memory after) {
    std::printf("%s: server threads at most %d (%d /proc entries); VmRSS %ld -> %ld KiB, VmHWM %ld -> %ld KiB\n",
                what, peak.live, peak.all, before.rss, after.rss, before.hwm, after.hwm);
    EXPECT_LE(peak.live, kThreadBound) << what;
    if (kMemoryMeasurable) {
      EXPECT_LT(after.rss - before.rss, kMemoryGrowthKib) << what;
      EXPECT_LT(after.hwm - before.hwm, kMemoryGrowthKib) << what;
    }
  }

  test::TempDir root_;
  const std::filesystem::path run_ = root_ / "run";
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(BridgeLoad, ClipclearFloodIsAnsweredOnceEachWithBoundedThreadsAndMemory) {
  constexpr int kClients = 8;
  // Half the clients keep one connection, half open one per request as the
  // relay does.
  auto flood = [&](int each) {
    std::atomic<int> wrong{0};
    at_once(kClients, [&](int i) {
      std::unique_ptr<Client> kept = i % 2 == 0 ? served_client(socket()) : nullptr;
      if (i % 2 == 0 && !kept) {
        wrong += each;
        return;
      }
      for (int r = 0; r < each; ++r) {
        const std::string reply = kept ? kept->exchange(kClipclear) : ask(socket(), kClipclear);
        if (reply != kOk) ++wrong;
      }
    });
    return wrong.load();
  };

  ASSERT_EQ(flood(20 * kLoad), 0);  // warm-up: thread stacks and allocator arenas
  const Memory before = memory_of(pid());
  ThreadWatch watch(pid());
  EXPECT_EQ(flood(100 * kLoad), 0);
  const Tasks peak = watch.stop();

  // One clear per request, each handed to the scheduler: the harness's
  // counting scheduler starts no thread, nor does the server for a clear.
  EXPECT_EQ(clears(), kClients * 120 * kLoad);
  EXPECT_EQ(ask(socket(), kPing), kPong);
  check("clipclear flood", peak, before, memory_of(pid()));
}

TEST_F(BridgeLoad, BadMessagesFromManyClientsAtOnce) {
  struct Case {
    const char* what;
    std::string message;
    const char* reply;  // kHungUp: the connection ends without a reply
  };
  const std::vector<Case> cases = {
      {"over the limit", std::string(kMaxMessage + 1, '{'), kHungUp},
      {"not UTF-8", std::string("{\"action\":\"ping\",\"x\":\"\xC3\x28\"}"), kHungUp},
      {"empty", std::string(), kHungUp},
      {"at the limit, not a request", "\"" + std::string(kMaxMessage - 2, 'a') + "\"", kBadRequest},
      {"cut-off JSON", std::string(R"({"action":)"), kBadRequest},
      {"trailing bytes", std::string(R"({"action":"ping"}x)"), kBadRequest},
      {"an array", std::string("[]"), kBadRequest},
  };
  // More clients than slots, so the server runs full and a connection thread
  // started beyond the slots would show.
  constexpr int kClients = kMaxConnections + 8;
  // Each client goes through every case on connections the server has
  // taken on; a connection answered with an error stays open for a ping.
  auto round = [&](int rounds) {
    std::atomic<int> wrong{0};
    at_once(kClients, [&](int i) {
      for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
          const Case& c = cases[(k + static_cast<std::size_t>(i)) % cases.size()];
          auto client = served_client(socket());
          if (!client || client->exchange(c.message) != c.reply) {
            ++wrong;
            std::fprintf(stderr, "client %d: %s answered wrongly\n", i, c.what);
          } else if (c.reply != kHungUp && client->exchange(kPing) != kPong) {
            ++wrong;
          }
        }
      }
    });
    return wrong.load();
  };

  ASSERT_EQ(round(kLoad), 0);  // warm-up: a thread, and an allocator arena, per slot
  const Memory before = memory_of(pid());
  ThreadWatch watch(pid());
  EXPECT_EQ(round(2 * kLoad + 2), 0);
  const Tasks peak = watch.stop();

  EXPECT_EQ(ask(socket(), kPing), kPong);
  EXPECT_EQ(clears(), 0);
  check("bad messages", peak, before, memory_of(pid()));
}

// Sixteen clients that connect and never send.
std::vector<std::unique_ptr<Client>> silent_clients(const std::filesystem::path& socket) {
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < kMaxConnections; ++i) silent.push_back(std::make_unique<Client>(socket));
  return silent;
}

TEST_F(BridgeLoad, SilentClientsHoldTheirSlotsUntilTheyHangUpWhileTheWaitLasts) {
  auto silent = silent_clients(socket());
  ASSERT_EQ(settle(kThreadBound), kThreadBound);  // every slot taken

  // Past the server's 200 ms pause: still full, still refusing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Client(socket()).exchange(kPing), kHungUp);
  EXPECT_EQ(task_count(pid()), kThreadBound);

  // One hangs up: its slot goes to the next client, and the silent ones
  // are still connected and served when they do speak.
  silent.pop_back();
  EXPECT_EQ(ask(socket(), kPing), kPong);
  EXPECT_EQ(silent.front()->exchange(kPing), kPong);
  EXPECT_EQ(silent.back()->exchange(kClipclear), kOk);

  // All hang up: every slot is free again, on the threads already there.
  silent.clear();
  std::vector<std::unique_ptr<Client>> served;
  for (int i = 0; i < kMaxConnections; ++i) served.push_back(served_client(socket()));
  EXPECT_EQ(std::count(served.begin(), served.end(), nullptr), 0);
  EXPECT_EQ(task_count(pid()), kThreadBound);
}

TEST_F(BridgeLoad, SilentClientsAreHungUpOnOnceTheRequestWaitEnds) {
  ASSERT_NO_FATAL_FAILURE(start("300"));
  auto silent = silent_clients(socket());

  // A browser's request gets through once the silent ones are given up,
  // and they all are. The deadline only bounds a server that never lets go.
  const Deadline give_up = after(std::chrono::seconds(60));
  EXPECT_EQ(ask(socket(), kPing, give_up), kPong);
  for (auto& c : silent) EXPECT_TRUE(c->closed_by_server(give_up));
  EXPECT_LE(task_count(pid()), kThreadBound);
}

}  // namespace
}  // namespace keldra
