#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/health_commands.h"
#include "support/test_support.h"
#include "vault/pwned.h"

extern char** environ;

namespace keldra {
namespace {

using test::TempDir;

constexpr std::string_view kMatch = "1E4C9B93F3F0682250B6CF8331B7EE68FD8";  // SHA-1("password") past its prefix
constexpr std::string_view kPad = "0000000000000000000000000000000000A:0\n";

// One local HTTPS server for the whole program: a certificate for 127.0.0.1
// made here, and python3's http.server behind ssl.
class RangeServer {
 public:
  static RangeServer& get() {
    static RangeServer server;
    return server;
  }

  bool ready() const { return port_ != 0; }
  RangeApi api(const std::string& route, std::int64_t timeout_ms = 10'000) const {
    return RangeApi{.base_url = "https://127.0.0.1:" + std::to_string(port_) + route,
                    .ca_file = dir_ / "cert.pem",
                    .timeout_ms = timeout_ms};
  }
  void put_body(const std::string& name, std::string_view content) { test::write_file(dir_ / "bodies" / name, content); }
  // The requests logged so far, one JSON line each.
  std::string log() const { return test::read_file(dir_ / "requests.log"); }

 private:
  RangeServer() {
    std::filesystem::create_directories(dir_ / "bodies");
    test::write_file(dir_ / "requests.log", "");
    const std::string openssl = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                (dir_ / "key.pem").string() + "' -out '" + (dir_ / "cert.pem").string() +
                                "' >/dev/null 2>&1";
    if (std::system(openssl.c_str()) != 0) return;

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
    const std::string bodies = (dir_ / "bodies").string(), log = (dir_ / "requests.log").string();
    std::vector<const char*> argv = {"/usr/bin/python3", KELDRA_RANGE_SERVER, "--cert", cert.c_str(),
                                     "--key", key.c_str(), "--bodies", bodies.c_str(), "--log", log.c_str(), nullptr};
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      pid_ = 0;
      close(out[0]);
      return;
    }
    FILE* f = fdopen(out[0], "r");
    if (fscanf(f, "%d", &port_) != 1) port_ = 0;
    fclose(f);
  }
  ~RangeServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  TempDir temp_;
  std::filesystem::path dir_ = temp_.path();
  pid_t pid_ = 0;
  int port_ = 0;
};

class RangeApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().ready()) << "the local HTTPS server did not start";
    server().put_body("hit", std::string(kPad) + "1e4c9b93f3f0682250b6cf8331b7ee68fd8:42\r\n" + std::string(kMatch) +
                                 ":7\r\n");
    server().put_body("padding", std::string(kPad) + std::string(kPad));
    server().put_body("empty", "");
  }
  static RangeServer& server() { return RangeServer::get(); }
};

TEST_F(RangeApiTest, SendsPrefixAndPaddingHeader) {
  auto count = pwned_count("password", server().api("/ok/hit"));
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 42);  // the lower-case line comes first
  const std::string log = server().log();
  EXPECT_NE(log.find("\"path\": \"/ok/hit/range/5BAA6\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"Add-Padding\": \"true\""), std::string::npos) << log;
  EXPECT_EQ(log.find("1E4C9B"), std::string::npos) << "only the prefix may leave";

  // The empty password is looked up like any other.
  ASSERT_TRUE(pwned_count("", server().api("/ok/empty")).has_value());
  EXPECT_NE(server().log().find("/ok/empty/range/DA39A\""), std::string::npos);
}

TEST_F(RangeApiTest, Answers) {
  struct Case {
    const char* what;
    std::string route;
    std::expected<std::int64_t, PwnedError> result;
  };
  const Case cases[] = {
      {"padding rows only", "/ok/padding", 0},
      {"empty body", "/ok/empty", 0},
      {"https redirect followed", "/redirect/https/hit", 42},
      {"http redirect refused", "/redirect/http/hit", std::unexpected(PwnedError::Failed)},
      {"404", "/status/404/hit", std::unexpected(PwnedError::Failed)},
      {"500", "/status/500/hit", std::unexpected(PwnedError::Failed)},
      {"204 is no answer", "/status/204/hit", std::unexpected(PwnedError::Failed)},
      {"unfollowed 3xx is no answer", "/status/301/hit", std::unexpected(PwnedError::Failed)},
      {"a 203 with a list is no answer either", "/status/203/hit", std::unexpected(PwnedError::Failed)},
  };
  for (const auto& c : cases) EXPECT_EQ(pwned_count("password", server().api(c.route)), c.result) << c.what;
}

TEST_F(RangeApiTest, TrustComesOnlyFromTheSetting) {
  RangeApi api = server().api("/ok/hit");
  api.ca_file.clear();  // the system's roots do not know the test certificate
  EXPECT_EQ(pwned_count("password", api), std::unexpected(PwnedError::Failed));
  api = server().api("/ok/hit");
  api.base_url.replace(0, 5, "http");  // plain http is never spoken
  EXPECT_EQ(pwned_count("password", api), std::unexpected(PwnedError::Failed));
}

TEST_F(RangeApiTest, NoServer) {
  // Port 1 has no listener here.
  RangeApi api = server().api("/ok/hit");
  api.base_url = "https://127.0.0.1:1";
  EXPECT_EQ(pwned_count("password", api), std::unexpected(PwnedError::Failed));
}

TEST_F(RangeApiTest, TimeLimit) {
  // Both answers stall until the client gives up. The limit for the body
  // leaves room for the head to arrive on a busy machine.
  EXPECT_EQ(pwned_count("password", server().api("/slowhead/hit", 1000)), std::unexpected(PwnedError::Failed));
  EXPECT_EQ(pwned_count("password", server().api("/slowbody", 10'000)), std::unexpected(PwnedError::Unreadable));
}

TEST_F(RangeApiTest, BodyCap) {
  // Ten megabytes must arrive within the limit, on a busy machine and under
  // a sanitizer too: the limit only bounds a server that stalls.
  constexpr std::int64_t kPatientMs = 300'000;
  const auto at_cap = pwned_count("password", server().api("/big/" + std::to_string(kRangeBodyLimit), kPatientMs));
  EXPECT_EQ(at_cap, 42);
  const auto over =
      pwned_count("password", server().api("/big/" + std::to_string(kRangeBodyLimit + 1), kPatientMs));
  EXPECT_EQ(over, std::unexpected(PwnedError::Unreadable));
}

std::vector<CheckCandidate> candidates(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<CheckCandidate> out;
  for (auto [id, password] : list) {
    out.push_back(CheckCandidate{id, SecretString(std::string_view("n")), SecretString(std::string_view(password))});
  }
  return out;
}

TEST_F(RangeApiTest, WholeVault) {
  auto all = pwned_entries(candidates({{"a", "password"}, {"b", ""}, {"c", "password"}}), server().api("/ok/hit"));
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);  // the empty password is not looked up
  EXPECT_EQ((*all)[0].id, "a");
  EXPECT_EQ((*all)[1].id, "c");
  EXPECT_EQ((*all)[1].count, 42);

  // The server answers only for the prefix of "password": the second lookup
  // fails and the first result is not reported.
  auto partial = pwned_entries(candidates({{"a", "password"}, {"b", "other"}}), server().api("/only/5BAA6/hit"));
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error(), PwnedError::Failed);
}

// The commands on an open vault: the password is looked up outside the
// vault lock, failures come back as their codes.
TEST_F(RangeApiTest, CommandsOnAnOpenVault) {
  const KdfCostTable small{.normal = {64, 1, 1}, .fort = {64, 1, 1}, .parano = {64, 1, 1}, .recovery = {64, 1, 1}};
  ScopedKdfCosts costs(small);
  TempDir dir;
  FixedAppDirs dirs(dir.path());
  VaultState state;
  ASSERT_TRUE(create_vault(dirs, state, SecretString(std::string_view("pw")), "normal", false).has_value());
  auto add = [&](std::string_view name, std::string_view password) {
    EntryInput in;
    in.name = SecretString(name);
    in.password = SecretString(password);
    in.kind = "login";
    return add_entry(dirs, state, std::move(in)).value();
  };
  const std::string hit = add("hit", "password");
  const std::string empty = add("empty", "");
  add("other", "other");

  EXPECT_EQ(check_pwned(state, hit, server().api("/ok/hit")), 42);
  EXPECT_EQ(check_pwned(state, hit, server().api("/status/404/hit")), std::unexpected("e.hibpFailed"));
  EXPECT_EQ(check_pwned(state, hit, server().api("/big/" + std::to_string(kRangeBodyLimit + 1))),
            std::unexpected("e.hibpUnreadable"));
  EXPECT_EQ(check_pwned(state, "no-such-id", server().api("/ok/hit")), std::unexpected("e.entryNotFound"));
  // One entry alone is looked up even with an empty password.
  EXPECT_EQ(check_pwned(state, empty, server().api("/ok/empty")), 0);
  EXPECT_NE(server().log().find("/ok/empty/range/DA39A\""), std::string::npos);

  auto all = check_all_pwned(state, server().api("/ok/hit"));
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, hit);
  EXPECT_EQ((*all)[0].name, std::string_view("hit"));
  EXPECT_EQ((*all)[0].count, 42);
  EXPECT_EQ((*all)[1].count, 0);
  EXPECT_EQ(check_all_pwned(state, server().api("/only/5BAA6/hit")), std::unexpected("e.hibpFailed"));
}

}  // namespace
}  // namespace keldra
