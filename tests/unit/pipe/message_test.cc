/*
 * Checks the length-limited, UTF-8-checked message read and write over a connected socket pair,
 * the server loop that answers one client, and the failures of serve_pipe. Each test writes raw
 * bytes from one end with write_message and reads or serves the other end, so limits and failures
 * look the same as they would to a client. Environment variables and a lock file held by the test
 * push serve_pipe onto its failure path.
 */
#include "pipe/message.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipe/endpoint.h"
#include "pipe/server.h"
#include "pipe_fixtures.h"
#include "support/test_support.h"

namespace keldra {
namespace {

using test::SocketPair;

// Sends the text without any checks, so tests can put over-long or non-UTF-8 bytes on the wire; if
// the write fails, the size is printed.
void send_raw(int fd, std::string_view text) { ASSERT_TRUE(write_message(fd, as_bytes(text))) << text.size(); }

// Reads at most one byte without blocking. The result is true only on EAGAIN, meaning the peer is
// still open but sent nothing; a closed peer gives 0, which makes this false.
bool nothing_waiting(int fd) {
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

TEST(Message, LimitsAndUtf8) {
  struct Case {
    std::string sent;
    const char* error;  // nullptr: read back unchanged
  };
  // kMaxMessage bytes is the longest length accepted, and one byte more fails with kTooLongText.
  // Well-formed multi-byte text reads back unchanged, an incomplete sequence and a surrogate are
  // refused, and the empty message reads back as empty.
  const Case cases[] = {
      {std::string(kMaxMessage, 'a'), nullptr},
      {std::string(kMaxMessage + 1, 'a'), kTooLongText},
      {"{\"k\":\"caf\xC3\xA9\"}", nullptr},
      {"{\"k\":\"\xC3\"}", kNotUtf8Text},
      {"\xED\xA0\x80", kNotUtf8Text},  // a surrogate
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh pair, so a refused message leaves nothing behind for the next case.
    SocketPair s;
    send_raw(s.a, c.sent);
    auto got = read_message(s.b);
    if (c.error == nullptr) {
      ASSERT_TRUE(got) << c.sent.size() << ": " << got.error().text;
      EXPECT_EQ(got->view(), c.sent);
    } else {
      ASSERT_FALSE(got) << c.sent.size();
      EXPECT_EQ(got.error().text, c.error);
    }
  }
}

TEST(Message, HangUpReadsEmptyAndWriteFailsWithoutSignal) {
  SocketPair s;
  // Once one end is closed, a read on the other end returns an empty message rather than an error,
  // so a hang-up reads like an empty message.
  s.close_a();
  auto got = read_message(s.b);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  // Without MSG_NOSIGNAL this would kill the test with SIGPIPE.
  auto w = write_message(s.b, as_bytes("x"));
  // Writing to a closed peer fails with a non-empty error text and the process goes on.
  ASSERT_FALSE(w);
  EXPECT_FALSE(w.error().text.empty());
}

// Records every text it receives and answers with "reply:" followed by that text. handle_message
// runs on the server thread while the test calls seen(), so both lock mu_.
class RecordingHandler : public BridgeHandler {
 public:
  SecretString handle_message(std::string_view text) override {
    std::lock_guard lock(mu_);
    seen_.emplace_back(text);
    return SecretString(std::string_view{"reply:" + std::string(text)});
  }
  // Returns a copy made under the lock, so the caller never reads the vector while the handler is
  // appending to it.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST(HandlePipeClient, AnswersEachMessageInOrderUntilEmptyMessage) {
  SocketPair s;
  RecordingHandler h;
  // handle_pipe_client returns only when its loop ends, so the join below also shows that the loop
  // stopped.
  std::thread server([&] { handle_pipe_client(s.b, h); });
  send_raw(s.a, R"({"action":"ping"})");
  send_raw(s.a, "second");
  auto r1 = read_message(s.a);
  auto r2 = read_message(s.a);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->view(), R"(reply:{"action":"ping"})");
  EXPECT_EQ(r2->view(), "reply:second");
  // The empty message ends the loop: it gets no reply and never reaches the handler, so seen()
  // still holds 2 entries.
  send_raw(s.a, "");
  server.join();
  EXPECT_TRUE(nothing_waiting(s.a));
  EXPECT_EQ(h.seen().size(), 2u);
}

TEST(HandlePipeClient, EndsWithoutReplyOnUnreadableMessage) {
  // An over-long message and a single invalid byte: each one ends the loop with no reply and
  // without reaching the handler.
  for (const std::string& bad : {std::string(kMaxMessage + 1, 'a'), std::string("\xFF")}) {
    SocketPair s;
    RecordingHandler h;
    std::thread server([&] { handle_pipe_client(s.b, h); });
    send_raw(s.a, bad);
    server.join();
    EXPECT_TRUE(nothing_waiting(s.a)) << bad.size();
    EXPECT_TRUE(h.seen().empty()) << bad.size();
  }
}

TEST(ServePipe, SecondInstanceFailsAndClearsServing) {
  test::TempDir dir;
  // Both variables point the pipe and lock paths at the temporary folder under a fixed user name.
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  test::ScopedEnv user("USER", "tester");
  // Another server of this user holds the lock.
  int lock = ::open(lock_path(dir.path(), pipe_name()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // LOCK_NB makes this fail at once instead of waiting if the lock were already taken.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  auto handler = std::make_shared<RecordingHandler>();
  auto r = serve_pipe(pipe_name(), handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "creation du pipe impossible");

  Bridge bridge;
  // serving_ starts out true. When serve_pipe cannot start, pipe_server_thread must set it to
  // false.
  ASSERT_TRUE(bridge.serving_.load());
  pipe_server_thread(handler, bridge);
  EXPECT_FALSE(bridge.serving_.load());
  ::close(lock);
}

TEST(ServePipe, UnsafeFolderFails) {
  test::TempDir dir;
  // A keldra-<euid> folder with mode 0755 must make serve_pipe fail instead of being used. TMPDIR
  // and XDG_RUNTIME_DIR both point there.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / ("keldra-" + std::to_string(::geteuid()))).c_str(), 0755), 0);
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  test::ScopedEnv tmp("TMPDIR", dir.path().string());
  auto r = serve_pipe("com.keldra.bridge-tester", std::make_shared<RecordingHandler>());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "creation du pipe impossible");
}

}  // namespace
}  // namespace keldra
