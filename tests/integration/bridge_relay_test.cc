// The bridge server and the relay as real processes: a harness serving a
// fake handler, relays started the way a browser starts them, frames on
// their standard input and output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pipe/endpoint.h"
#include "pipe/frame.h"
#include "pipe/message.h"
#include "pipe/server.h"
#include "support/test_support.h"

namespace keldra {
namespace {

using test::ChildProcess;
using test::frame;
using test::kOrigin;
using test::kAppClosed;
using test::kPing;

constexpr const char* kPong = R"({"ok":true,"unlocked":false})";
constexpr uid_t kNobody = 65534;

std::string header_only(std::uint32_t n) {
  auto h = frame_header(n);
  return std::string(h.begin(), h.end());
}

// A raw client connection to the bridge socket, without the relay's checks.
struct Connection {
  int fd = -1;
  explicit Connection(const std::filesystem::path& socket) {
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    (void)set_send_buffer(fd);
    auto addr = unix_address(socket);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Sends `request` and waits for the reply; empty when the server hung up.
  std::string exchange(std::string_view request) {
    if (fd < 0 || !write_message(fd, as_bytes(request))) return {};
    auto reply = read_message(fd);
    return reply ? std::string(reply->view()) : std::string();
  }
};

std::size_t lines_in(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return 0;
  auto text = test::read_file(p);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class BridgeRelay : public ::testing::Test {
 protected:
  BridgeRelay() {
    // Others may need to pass through to a runtime folder of their own.
    ::chmod(root_.path().c_str(), 0711);
    std::filesystem::create_directory(run_);
    ::chmod(run_.c_str(), 0700);
  }

  std::vector<std::string> env(const std::filesystem::path& run, int retry_ms = 1) const {
    return {"XDG_RUNTIME_DIR=" + run.string(), "USER=tester", "TMPDIR=" + root_.path().string(),
            "KELDRA_TEST_RETRY_MS=" + std::to_string(retry_ms)};
  }

  std::unique_ptr<ChildProcess> start_server(std::vector<std::string> flags = {},
                                             const std::string& binary = KELDRA_PIPE_HARNESS,
                                             std::filesystem::path run = {}) {
    if (run.empty()) run = run_;
    std::vector<std::string> args = {binary, "serve"};
    args.insert(args.end(), flags.begin(), flags.end());
    auto server = std::make_unique<ChildProcess>(args, env(run));
    // Ready once it accepts connections (a server of another user would
    // not answer ours).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Connection(run / "com.keldra.bridge-tester").fd >= 0) return server;
      if (server->wait(std::chrono::milliseconds(0))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "server did not start: " << server->read_err_rest();
    return server;
  }

  std::unique_ptr<ChildProcess> start_relay(int retry_ms = 1, const std::string& binary = KELDRA_PIPE_HARNESS) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{binary, kOrigin}, env(run_, retry_ms));
  }

  // Sends one request through a fresh relay, as a browser does per message.
  std::optional<std::string> ask(std::string_view request, int retry_ms = 1) {
    auto relay = start_relay(retry_ms);
    relay->write_in(frame(request));
    relay->close_in();
    auto reply = relay->read_frame();
    EXPECT_EQ(relay->wait(), 0);
    return reply;
  }

  std::filesystem::path socket() const { return run_ / "com.keldra.bridge-tester"; }

  test::TempDir root_;
  const std::filesystem::path run_ = root_ / "run";
};

TEST_F(BridgeRelay, PingRoundTripOverPrivateSocket) {
  auto server = start_server();
  struct stat st{};
  ASSERT_EQ(::lstat(socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto relay = start_relay();
  ASSERT_TRUE(relay->write_in(frame(kPing)));
  EXPECT_EQ(relay->read_frame(), kPong);
  ASSERT_TRUE(relay->write_in(frame(R"({"action":"query","url":"https://a.example/"})")));
  EXPECT_EQ(relay->read_frame(), R"({"action":"query","url":"https://a.example/"})");
  relay->close_in();
  EXPECT_EQ(relay->wait(), 0);
  EXPECT_EQ(relay->read_out_rest(), "");
}

TEST_F(BridgeRelay, FrameLengthsAtAndPastTheLimit) {
  auto server = start_server();
  const std::string largest = "\"" + std::string(kMaxMessage - 2, 'a') + "\"";
  EXPECT_EQ(ask(largest), largest);  // both ways: request and reply of the largest size

  struct Case {
    std::string input;
    bool input_ends;  // otherwise the input stays open: the relay stops by itself
    const char* what;
  };
  const Case stops[] = {
      {header_only(kMaxMessage + 1), false, "length over the limit"},
      {header_only(0) + frame(kPing), false, "zero length"},
      {frame(kPing).substr(0, 10), true, "input ends inside a frame"},
  };
  for (const auto& c : stops) {
    auto relay = start_relay();
    relay->write_in(c.input);
    if (c.input_ends) relay->close_in();
    EXPECT_EQ(relay->wait(), 0) << c.what;
    EXPECT_EQ(relay->read_out_rest(), "") << c.what;
  }
}

TEST_F(BridgeRelay, NoServerAnswersAppClosedAndKeepsServing) {
  // The real program, started as a browser starts it, with its own pauses.
  auto relay = start_relay(30, KELDRA_PROGRAM);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(relay->write_in(frame(kPing)));
    EXPECT_EQ(relay->read_frame(), kAppClosed);
  }
  relay->close_in();
  EXPECT_EQ(relay->wait(), 0);
}

TEST_F(BridgeRelay, OversizedReplyIsRetriedThenAppClosed) {
  auto server = start_server({"--log", (root_ / "log").string()});
  const auto before = lines_in(root_ / "log");
  EXPECT_EQ(ask(R"({"action":"big"})"), kAppClosed);
  EXPECT_EQ(lines_in(root_ / "log") - before, 5u);
  EXPECT_EQ(ask(kPing), kPong);
}

TEST_F(BridgeRelay, ServerRunningAnotherExecutableGetsNoRequest) {
  const auto copy = root_ / "copy";
  std::filesystem::copy_file(KELDRA_PIPE_HARNESS, copy);
  auto server = start_server({"--log", (root_ / "log").string()}, copy.string());
  const auto before = lines_in(root_ / "log");
  EXPECT_EQ(ask(kPing), kAppClosed);
  EXPECT_EQ(lines_in(root_ / "log"), before);
}

TEST_F(BridgeRelay, SecondServerReportsAndFirstKeepsServing) {
  auto first = start_server();
  ChildProcess second({KELDRA_PIPE_HARNESS, "serve"}, env(run_));
  EXPECT_EQ(second.wait(), 3);
  EXPECT_EQ(second.read_err_rest(), "creation du pipe impossible\n");
  EXPECT_EQ(ask(kPing), kPong);
}

TEST_F(BridgeRelay, SeventeenthConnectionIsRefusedUntilOneEnds) {
  // Silent connections are given up only after far longer than this test
  // takes, however slowly it runs.
  auto server = start_server({"--request-wait-ms", "600000"});
  // Sixteen clients that stay connected; each answered once, so each holds
  // a slot (a slot still held by the start-up probe refuses one: retry it).
  std::vector<std::unique_ptr<Connection>> held;
  for (int tries = 0; held.size() < 16 && tries < 1000; ++tries) {
    auto c = std::make_unique<Connection>(socket());
    if (c->exchange(kPing) == kPong) {
      held.push_back(std::move(c));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_EQ(held.size(), 16u);
  EXPECT_EQ(ask(kPing), kAppClosed);
  EXPECT_EQ(Connection(socket()).exchange(kPing), "");

  held.pop_back();
  std::optional<std::string> reply;
  for (int i = 0; i < 100 && reply != kPong; ++i) reply = ask(kPing);
  EXPECT_EQ(reply, kPong);
  EXPECT_EQ(held.front()->exchange(kPing), kPong);  // the others still served
}

TEST_F(BridgeRelay, ClientsHangingUpEarlyLeaveTheServerServing) {
  auto server = start_server({"--delay-ms", "200", "--request-wait-ms", "600000"});
  {
    Connection gone(socket());
    ASSERT_TRUE(write_message(gone.fd, as_bytes(kPing)));
  }  // hung up before the reply
  {
    auto relay = start_relay();
    relay->write_in(frame(kPing));
    relay->close_in();
    ::kill(relay->pid(), SIGKILL);  // the browser kills its host mid-request
    relay->wait();
  }
  // Every slot served at once: the connections above have given theirs
  // back, so each reply has gone to a peer that was no longer there.
  std::vector<std::unique_ptr<Connection>> held;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (held.size() < static_cast<std::size_t>(kMaxConnections) && std::chrono::steady_clock::now() < deadline) {
    auto c = std::make_unique<Connection>(socket());
    if (c->exchange(kPing) == kPong) {
      held.push_back(std::move(c));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(held.size(), static_cast<std::size_t>(kMaxConnections));
  held.clear();
  EXPECT_EQ(server->wait(std::chrono::milliseconds(0)), std::nullopt);
  EXPECT_EQ(ask(kPing), kPong);
}

TEST_F(BridgeRelay, ServerUnderAnotherUserIsNotTalkedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  const auto theirs = root_ / "theirs";
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0700), 0);
  auto server = start_server({"--as-uid", std::to_string(kNobody), "--log", (theirs / "log").string()},
                             KELDRA_PIPE_HARNESS, theirs);
  const auto before = lines_in(theirs / "log");

  ChildProcess relay({KELDRA_PIPE_HARNESS, kOrigin}, env(theirs));
  relay.write_in(frame(kPing));
  EXPECT_EQ(relay.read_frame(), kAppClosed);
  EXPECT_EQ(lines_in(theirs / "log"), before);
}

TEST_F(BridgeRelay, PeerOfAnotherUserIsHungUpOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto server = start_server();
  // Open the way on purpose: only the uid check is left to refuse.
  ASSERT_EQ(::chmod(run_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket().c_str(), 0666), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    Connection c(socket());
    if (c.fd < 0) ::_exit(11);
    ::_exit(c.exchange(kPing).empty() ? 0 : 12);  // 0: hung up without a reply
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(Connection(socket()).exchange(kPing), kPong);
}

}  // namespace
}  // namespace keldra
