/*
 * Tests the relay between a length-prefixed framed stream and the pipe server: frame encoding,
 * reading frames from a file, spotting a relay start in the arguments, and run_relay sending each
 * frame as one pipe message. Inputs are written to a file in a temporary folder and read through a
 * descriptor, and the replies are read back from an output file. FakeServer echoes each request,
 * so the output can be compared frame by frame with the input, and its connection count shows how
 * far the relay got.
 */
#include "pipe/relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pipe/frame.h"
#include "pipe_fixtures.h"
#include "support/test_support.h"

namespace keldra {
namespace {

using std::chrono::milliseconds;

// A well-formed frame is the 4-byte header from frame_header followed by the message bytes.
std::string frame(std::string_view message) {
  auto h = frame_header(static_cast<std::uint32_t>(message.size()));
  return std::string(h.begin(), h.end()) + std::string(message);
}

// A header with no body, used for lengths read_frame must refuse or for a body that stops short.
std::string header_only(std::uint32_t length) {
  auto h = frame_header(length);
  return std::string(h.begin(), h.end());
}

// Opens a file holding `content` for reading.
int input_of(const test::TempDir& dir, const std::string& content) {
  // Every call rewrites the same file "in", so one folder holds one input at a time.
  test::write_file(dir / "in", content);
  return ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
}

TEST(Frame, LengthIsLittleEndian) {
  // Read low byte first, 00 01 00 00 gives 1*256 = 256, and 00 00 04 00 gives 4*65536 = 262144,
  // the value this test expects for kMaxMessage.
  EXPECT_EQ(frame_length({0x00, 0x01, 0x00, 0x00}), 256u);
  EXPECT_EQ(frame_length({0x00, 0x00, 0x04, 0x00}), kMaxMessage);
  // Writing 0x01020304 puts the low byte 04 first.
  const auto h = frame_header(0x01020304);
  EXPECT_EQ(std::vector<std::uint8_t>(h.begin(), h.end()), (std::vector<std::uint8_t>{4, 3, 2, 1}));
}

TEST(Frame, ReadStopsOnBadLengthOrShortInput) {
  struct Case {
    std::string input;
    std::optional<std::size_t> size;  // nullopt: stops
    FrameEnd end;
  };
  // A length of 0 or above kMaxMessage gives BadLength even when the body bytes are there. Running
  // out of input inside the header or the body gives Closed.
  const Case cases[] = {
      {frame("a"), 1, {}},
      {frame(std::string(kMaxMessage, 'a')), kMaxMessage, {}},
      {header_only(kMaxMessage + 1) + std::string(kMaxMessage + 1, 'a'), std::nullopt, FrameEnd::BadLength},
      {header_only(0), std::nullopt, FrameEnd::BadLength},
      {header_only(0xFFFFFFFF), std::nullopt, FrameEnd::BadLength},
      {"", std::nullopt, FrameEnd::Closed},
      {std::string("\x05\x00", 2), std::nullopt, FrameEnd::Closed},
      {header_only(5) + "abc", std::nullopt, FrameEnd::Closed},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    int fd = input_of(dir, c.input);
    auto r = read_frame(fd);
    ::close(fd);
    if (c.size) {
      ASSERT_TRUE(r) << c.input.size();
      EXPECT_EQ(r->size(), *c.size);
    } else {
      ASSERT_FALSE(r) << c.input.size();
      EXPECT_EQ(r.error(), c.end) << c.input.size();
    }
  }
}

TEST(IsRelayStart, AnyArgumentWithTheOriginPrefix) {
  // Every argument is checked, argv[0] included, for an exact, case-sensitive prefix. An argument
  // that carries the prefix but contains an invalid byte is still refused.
  const std::pair<std::vector<const char*>, bool> cases[] = {
      {{"/usr/bin/keldra"}, false},
      {{"/usr/bin/keldra", "--startup"}, false},
      {{"/usr/bin/keldra", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, true},
      {{"/usr/bin/keldra", "x", "chrome-extension://"}, true},
      {{"chrome-extension://first"}, true},
      {{"/usr/bin/keldra", "Chrome-extension://abc/"}, false},
      {{"/usr/bin/keldra", "chrome-extension:/abc/"}, false},
      {{"/usr/bin/keldra", "chrome-extension://\xFF/"}, false},
  };
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(is_relay_start(static_cast<int>(args.size()), args.data()), want) << args.back();
  }
}

// Points XDG_RUNTIME_DIR at the fixture's own folder, the folder where FakeServer binds under
// name_. Without a FakeServer, nothing listens there.
class RunRelay : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
  const std::string name_ = "com.keldra.bridge-tester";

  // Runs run_relay to completion over a file input and a freshly truncated output file, then
  // returns everything that was written.
  std::string relay(const std::string& input) {
    int in = input_of(dir_, input);
    int out = ::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    run_relay(in, out, name_, milliseconds(0));
    ::close(in);
    ::close(out);
    return test::read_file(dir_ / "out");
  }
};

TEST_F(RunRelay, AnswersAppClosedWithoutServerAndKeepsGoing) {
  const std::string closed = frame(kAppClosedReply);
  EXPECT_EQ(kAppClosedReply.size(), 34u);
  // With no server, each of the two frames still gets a kAppClosedReply frame, so the relay keeps
  // reading after a failed connect.
  EXPECT_EQ(relay(frame(R"({"action":"ping"})") + frame("x")), closed + closed);
}

TEST_F(RunRelay, ForwardsWithInvalidBytesReplacedAndStopsAtBadFrame) {
  test::FakeServer echo(dir_.path(), name_, [](int fd) {
    auto req = read_message(fd);
    if (req) (void)write_message(fd, req->bytes());
  });
  // The invalid byte is replaced with the replacement sequence before the frame is sent on. The
  // zero-length header stops the relay, so the last frame is never read, and the server sees one
  // connection per message it answered.
  const std::string input = frame("{\"a\":\"x\xFFy\"}") + frame("second") + header_only(0) + frame("never read");
  EXPECT_EQ(relay(input), frame("{\"a\":\"x\xEF\xBF\xBDy\"}") + frame("second"));
  EXPECT_EQ(echo.connections(), 2);
}

TEST_F(RunRelay, StopsWhenReplyCannotBeWritten) {
  test::FakeServer echo(dir_.path(), name_, [](int fd) {
    auto req = read_message(fd);
    if (req) (void)write_message(fd, req->bytes());
  });
  int in = input_of(dir_, frame("one") + frame("two"));
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);  // nobody reads the output
  // The first reply cannot be written to a pipe that has no reader. The relay stops there, so the
  // second frame never opens a connection.
  run_relay(in, pipe_fds[1], name_, milliseconds(0));
  ::close(in);
  ::close(pipe_fds[1]);
  EXPECT_EQ(echo.connections(), 1);
}

}  // namespace
}  // namespace keldra
