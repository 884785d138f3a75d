/*
 * Tests the pipe client's trust check on a server peer, its lookup of a process's executable
 * identity, and pipe_request against a fake server whose socket sits under a temporary
 * XDG_RUNTIME_DIR. The PipeRequest fixture records each request the fake server reads; the
 * server's thread writes that record under a mutex, and answer builds its per-connection handler.
 * Comparing connection counts and recorded requests shows how many attempts a request makes and
 * that a good reply takes a single connection.
 */
#include "pipe/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "pipe_fixtures.h"
#include "support/test_support.h"

namespace keldra {
namespace {

using std::chrono::milliseconds;

TEST(ServerTrusted, SameUidAndSameProcessOrImage) {
  // The pid comes first and the uid second, so this process is pid 100 with uid 1000.
  const PeerCred self{100, 1000};
  const FileId exe{8, 42};
  struct Case {
    PeerCred server;
    std::optional<FileId> server_image, self_image;
    bool trusted;
  };
  // In these cases trust needs the same uid and a nonzero pid, plus either the same pid as this
  // process or both images known and equal on device and inode.
  const Case cases[] = {
      {{200, 1000}, exe, exe, true},
      {{100, 1000}, std::nullopt, std::nullopt, true},  // this very process
      {{200, 1001}, exe, exe, false},                   // another user
      {{100, 1001}, exe, exe, false},
      {{0, 1000}, exe, exe, false},                     // no pid known
      {{200, 1000}, FileId{8, 43}, exe, false},         // another file
      {{200, 1000}, FileId{9, 42}, exe, false},         // same inode, other device
      {{200, 1000}, std::nullopt, exe, false},
      {{200, 1000}, exe, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server_trusted(c.server, self, c.server_image, c.self_image), c.trusted)
        << c.server.pid << "/" << c.server.uid;
  }
}

TEST(ProcessImageId, SelfMatchesProcSelf) {
  // The running process's image must equal a stat of /proc/self/exe on device and inode; pid 0
  // gives no identity.
  auto mine = process_image_id(::getpid());
  ASSERT_TRUE(mine);
  struct stat st{};
  ASSERT_EQ(::stat("/proc/self/exe", &st), 0);
  EXPECT_EQ(*mine, (FileId{st.st_dev, st.st_ino}));
  EXPECT_FALSE(process_image_id(0));
}

class PipeRequest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
  const std::string name_ = "com.keldra.bridge-tester";
  std::mutex mu_;
  std::vector<std::string> received_;  // filled by the fake server's thread

  std::vector<std::string> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

  // Reads the request, remembers it, answers with `reply` (nullopt: hangs up).
  std::function<void(int)> answer(std::optional<std::string> reply) {
    return [this, reply](int fd) {
      auto req = read_message(fd);
      {
        std::lock_guard lock(mu_);
        received_.emplace_back(req ? std::string(req->view()) : "<unreadable>");
      }
      // With no reply the handler simply returns, which the client sees as a hang-up.
      if (reply) (void)write_message(fd, as_bytes(*reply));
    };
  }
};

TEST_F(PipeRequest, OneConnectionPerSuccessfulRequest) {
  test::FakeServer server(dir_.path(), name_, answer(R"({"ok":true,"unlocked":false})"));
  auto r = pipe_request(name_, R"({"action":"ping"})", milliseconds(0));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->view(), R"({"ok":true,"unlocked":false})");
  EXPECT_EQ(received(), std::vector<std::string>{R"({"action":"ping"})"});
}

TEST_F(PipeRequest, BadRepliesAreRetriedFiveTimesThenLastErrorGiven) {
  struct Case {
    std::optional<std::string> reply;
    std::string error;  // empty: any system message
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {std::string(kMaxMessage + 1, 'x'), kTooLongText},
      {"\xC0\xAF", kNotUtf8Text},
  };
  // Each bad reply (hang-up, one byte over kMaxMessage, invalid UTF-8) makes the client reconnect
  // until kRequestAttempts connections are used, each carrying the same request, and the last
  // error is reported.
  for (const auto& c : cases) {
    received_.clear();  // the last case's server has been joined
    test::FakeServer server(dir_.path(), name_, answer(c.reply));
    auto r = pipe_request(name_, "req", milliseconds(0));
    ASSERT_FALSE(r);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().text, c.error);
    }
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_EQ(server.connections(), kRequestAttempts);
    EXPECT_EQ(received(), std::vector<std::string>(kRequestAttempts, "req"));
    // Removes the socket file so the next case starts with nothing at that path.
    std::filesystem::remove(dir_ / name_);
  }
}

TEST_F(PipeRequest, NoServerGivesSystemMessage) {
  auto r = pipe_request(name_, "req", milliseconds(0));
  ASSERT_FALSE(r);
  // With no socket file the client passes on the system's ENOENT text unchanged.
  EXPECT_EQ(r.error().text, std::generic_category().message(ENOENT));
}

}  // namespace
}  // namespace keldra
