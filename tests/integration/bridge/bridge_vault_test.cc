// The bridge over a real vault, as real processes: a harness serving the
// program's request handler on the bridge socket, relays started the way a
// browser starts them (one per message), frames on their standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "json/value.h"
#include "support/test_support.h"

namespace keldra {
namespace {

using test::ChildProcess;
using test::frame;
using test::kPing;
using test::kOrigin;

// Associating is answered with credentials only while a pairing window opened by the "pair"
// control request is still open; otherwise it is denied.
constexpr const char* kAssociate = R"({"action":"associate","client":"Chromium"})";
constexpr const char* kDenied = R"({"ok":false,"error":"e.denied"})";
constexpr const char* kUnauthorized = R"({"ok":false,"error":"e.unauthorized"})";
// The pairing window length these tests rely on: moving the harness's monotonic clock on by the
// full amount expires the window, while moving it by 2 000 ms less still lets a relayed associate
// through.
constexpr std::int64_t kWindowMs = 60'000;

struct Credentials {
  std::string assoc;
  std::string secret;
};

// The request JSON is built by plain concatenation, so the values passed in must hold no quote or
// backslash.
std::string query(const Credentials& c, std::string_view url) {
  return R"({"action":"query","assoc":")" + c.assoc + R"(","secret":")" + c.secret + R"(","url":")" +
         std::string(url) + R"("})";
}
std::string secret_request(const Credentials& c, std::string_view id) {
  return R"({"action":"secret","assoc":")" + c.assoc + R"(","secret":")" + c.secret + R"(","id":")" +
         std::string(id) + R"("})";
}

// Accepts only a reply that parses to an object of exactly three members, two of them "assoc" and
// "secret". A missing reply, a parse failure or any other shape gives nullopt. The third member is
// not checked.
std::optional<Credentials> credentials_in(const std::optional<std::string>& reply) {
  if (!reply) return std::nullopt;
  auto v = json::parse(*reply);
  const json::Object* o = v ? v->if_object() : nullptr;
  if (o == nullptr || o->size() != 3 || o->find("assoc") == nullptr || o->find("secret") == nullptr) {
    return std::nullopt;
  }
  return Credentials{std::string(o->find("assoc")->if_string()->view()),
                     std::string(o->find("secret")->if_string()->view())};
}

class BridgeOverVault : public ::testing::Test {
 protected:
  BridgeOverVault() {
    std::filesystem::create_directory(run_);
    ::chmod(run_.c_str(), 0700);
    // Each test gets its own runtime and data folders under a temporary root, so the harness
    // creates a new vault there.
    start_server();
  }

  std::vector<std::string> env() const {
    return {"XDG_RUNTIME_DIR=" + run_.string(), "XDG_DATA_HOME=" + (root_ / "data").string(), "USER=tester",
            "TMPDIR=" + root_.path().string()};
  }

  // The "clears" answer shows the harness has opened its vault and reads standard input. The
  // socket is served from another thread, so the relayed ping is retried up to 200 times, 10 ms
  // apart.
  void start_server() {
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{KELDRA_BRIDGE_HARNESS, "serve"}, env());
    // Ready once it answers a control request and a relayed ping.
    ASSERT_EQ(control("clears"), "ok 0") << server_->read_err_rest();
    std::optional<std::string> pong;
    for (int i = 0; i < 200 && pong != R"({"ok":true,"unlocked":true})"; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pong = ask(kPing);
    }
    ASSERT_EQ(pong, R"({"ok":true,"unlocked":true})");
  }

  std::string control(std::string_view request) {
    server_->write_in(frame(request));
    return server_->read_frame().value_or("(no answer)");
  }

  // One request through a fresh relay, as the browser sends each message.
  std::optional<std::string> ask(std::string_view request) {
    // Started with the origin as its only argument, as a browser starts the relay. Closing its
    // input after one frame lets it answer once and exit, and a clean run must exit with 0.
    ChildProcess relay({KELDRA_BRIDGE_HARNESS, kOrigin}, env());
    relay.write_in(frame(request));
    relay.close_in();
    auto reply = relay.read_frame();
    EXPECT_EQ(relay.wait(), 0);
    return reply;
  }

  // Opens a window, then associates through a relay. On failure it records the test failure and
  // returns empty credentials, so later requests are refused rather than crashing.
  Credentials pair() {
    EXPECT_EQ(control("pair"), "ok");
    auto creds = credentials_in(ask(kAssociate));
    EXPECT_TRUE(creds.has_value());
    return creds.value_or(Credentials{});
  }

  // The harness answers "ok <id>", so the id starts at the fourth character. It sets the username
  // to "ann" itself, which the query replies below expect.
  std::string add(std::string_view name, std::string_view url, std::string_view password) {
    const std::string reply = control("add\t" + std::string(name) + "\t" + std::string(url) + "\t" +
                                      std::string(password));
    EXPECT_EQ(reply.substr(0, 3), "ok ");
    return reply.substr(3);
  }

  test::TempDir root_;
  const std::filesystem::path run_ = root_ / "run";
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(BridgeOverVault, PingFollowsTheLock) {
  EXPECT_EQ(ask(kPing), R"({"ok":true,"unlocked":true})");
  ASSERT_EQ(control("lock"), "ok");
  EXPECT_EQ(ask(kPing), R"({"ok":true,"unlocked":false})");
}

// The same window closes after one successful associate, so each browser needs its own "pair".
TEST_F(BridgeOverVault, AssociateOnlyInsideTheWindow) {
  EXPECT_EQ(ask(kAssociate), kDenied);  // never opened

  ASSERT_EQ(control("pair"), "ok");
  ASSERT_EQ(control("advance " + std::to_string(kWindowMs)), "ok");
  EXPECT_EQ(ask(kAssociate), kDenied);  // expired

  // Near the end of the window, leaving real time for the relay to start.
  ASSERT_EQ(control("pair"), "ok");
  // The window is left 2 000 ms short of its end, because starting the relay takes real time.
  ASSERT_EQ(control("advance " + std::to_string(kWindowMs - 2'000)), "ok");
  auto creds = credentials_in(ask(kAssociate));
  ASSERT_TRUE(creds.has_value());
  EXPECT_EQ(creds->assoc.size(), 16u);
  EXPECT_EQ(creds->secret.size(), 43u);
  EXPECT_EQ(ask(kAssociate), kDenied);  // one browser per window
  EXPECT_EQ(control("links"), "ok 1");
}

TEST_F(BridgeOverVault, QueryAndSecretWithCredentials) {
  const std::string shop = add("Shop", "https://shop.example/login", "hunter2");
  add("Elsewhere", "https://elsewhere.example", "other");
  const Credentials creds = pair();

  // A query for the www subdomain finds the entry stored for the bare host. The reply carries no
  // password, and the other entry is left out.
  EXPECT_EQ(ask(query(creds, "https://www.shop.example/cart")),
            R"({"ok":true,"entries":[{"id":")" + shop +
                R"(","name":"Shop","username":"ann","url":"https://shop.example/login","autofill":true}]})");
  EXPECT_EQ(ask(query(creds, "https://nothing.example")), R"({"ok":true,"entries":[]})");
  EXPECT_EQ(ask(secret_request(creds, shop)), R"({"ok":true,"password":"hunter2"})");
  EXPECT_EQ(ask(secret_request(creds, "absent")), R"({"ok":false,"error":"e.entryNotFound"})");
  // An altered secret and an unknown association are both refused in the same way.
  EXPECT_EQ(ask(secret_request({creds.assoc, creds.secret + "x"}, shop)), kUnauthorized);
  EXPECT_EQ(ask(query({"unknown", creds.secret}, "https://shop.example")), kUnauthorized);

  ASSERT_EQ(control("lock"), "ok");
  // Valid credentials do not reach a locked vault.
  EXPECT_EQ(ask(secret_request(creds, shop)), R"({"ok":false,"error":"e.locked"})");
}

TEST_F(BridgeOverVault, RevokedBrowserIsRefusedAndOthersKeepWorking) {
  add("Shop", "https://shop.example", "hunter2");
  const Credentials first = pair();
  const Credentials second = pair();
  EXPECT_EQ(control("links"), "ok 2");

  EXPECT_EQ(control("revoke " + first.assoc), "ok");
  EXPECT_EQ(control("links"), "ok 1");
  EXPECT_EQ(ask(query(first, "https://shop.example")), kUnauthorized);
  // Only the prefix is compared, which shows the second browser still gets an entry.
  EXPECT_EQ(ask(query(second, "https://shop.example")).value_or("").substr(0, 23), R"({"ok":true,"entries":[{)");

  ASSERT_EQ(control("lock"), "ok");
  // Revoking needs the unlocked vault, and the vault's error code comes back through the control
  // reply.
  EXPECT_EQ(control("revoke " + second.assoc), "err e.locked");
}

TEST_F(BridgeOverVault, CredentialsSurviveARestart) {
  const std::string shop = add("Shop", "https://shop.example", "hunter2");
  const Credentials creds = pair();
  // The credentials are kept in the vault file, so a new harness that unlocks the same file
  // accepts them.
  server_.reset();  // killed, as a crash or logout would end it
  start_server();
  EXPECT_EQ(ask(secret_request(creds, shop)), R"({"ok":true,"password":"hunter2"})");
}

TEST_F(BridgeOverVault, ClipclearAndBadRequests) {
  // An unknown extra member does not stop a clipclear, and each one is counted once.
  EXPECT_EQ(ask(R"({"action":"clipclear","x":{}})"), R"({"ok":true})");
  EXPECT_EQ(control("clears"), "ok 1");

  const std::string deep = R"({"action":"ping","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // A wrongly cased action, a value after the object, very deep nesting and bytes that are not
  // UTF-8 are each answered as a bad request, not with a hang-up.
  for (const std::string& bad : {std::string(R"({"action":"Ping"})"), std::string(R"({"action":"ping"} [])"), deep,
                                 std::string("\xFF\xFE")}) {
    EXPECT_EQ(ask(bad), R"({"ok":false,"error":"e.badRequest"})") << bad.substr(0, 40);
  }
  EXPECT_EQ(ask(kPing), R"({"ok":true,"unlocked":true})");  // still serving
  // None of the bad requests led to a clear.
  EXPECT_EQ(control("clears"), "ok 1");
}

}  // namespace
}  // namespace keldra
