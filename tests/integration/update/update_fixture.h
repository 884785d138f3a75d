/*
 * Gives each update test a throwaway certificate authority, a local HTTPS server and a minisign
 * key, all built with external tools whose output goes to one log. SetUp makes the certificates
 * with openssl, starts the Python server on them and waits for its port, then makes the release
 * key. Tests write latest.json and routes.json into the served folder, sign packages with
 * publish(), and call the updater with settings() aimed at that server and a recording launcher.
 * TearDown stops the server and prints the tool log only if the test failed.
 */
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/codec.h"
#include "support/test_support.h"
#include "unit/update/recording_launcher.h"
#include "update/updater.h"

// Passed to every child, so the tools get this process's PATH and environment.
extern char** environ;

namespace keldra::test {

namespace fs = std::filesystem;

// Runs a program to its end with its output in `log`; gives its exit status.
inline int run(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<char*> args;
  // posix_spawn takes char* const[], so the const is cast away; the strings in `argv` outlive the
  // spawn.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A tool that tries to read input gets end of file at once instead of blocking the test.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in order: stdout must be opened on the log before stderr is duplicated from
  // it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid;
  // The p variant searches PATH, since callers pass bare names such as "minisign" or "openssl".
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed spawn and a death by signal both give -1, so neither passes a check for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair made by the minisign program, without a password.
struct MinisignKey {
  fs::path pub;
  fs::path sec;

  MinisignKey(const fs::path& dir, const std::string& name, const fs::path& log)
      : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    // -G makes the pair, -W leaves it unencrypted, -p and -s name the files. EXPECT rather than
    // ASSERT, because a constructor cannot return early on a fatal failure.
    EXPECT_EQ(run({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}, log), 0);
  }

  // Base64 of the public-key file, the form the updater is configured with.
  std::string setting() const { return base64_encode(as_bytes(read_file(pub))); }

  // Signs `file` (legacy form when asked, with the trusted comment given or
  // minisign's own); gives Base64 of the signature file.
  std::string sign(const fs::path& file, const fs::path& log, bool legacy = false,
                   const std::string& comment = "") const {
    // The signature lies beside the file, so publishing the same name again overwrites both.
    fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", sec.string(), "-m", file.string(), "-x", sig.string()};
    if (legacy) argv.push_back("-l");
    // -t is passed only for a non-empty comment; an empty one leaves minisign's default trusted
    // comment.
    if (!comment.empty()) argv.insert(argv.end(), {"-t", comment});
    EXPECT_EQ(run(argv, log), 0);
    return base64_encode(as_bytes(read_file(sig)));
  }
};

// A throwaway certificate authority and a local HTTPS server whose
// certificate it signed, serving a folder; a minisign key; and updater
// settings pointing at all of them with a recording launcher.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Certificates must exist before the server starts, because it loads server.pem and
    // server.key.
    www_ = dir_ / "www";
    fs::create_directories(www_ / "keldra");
    fs::create_directories(www_ / "pkg");
    log_ = dir_ / "tools.log";
    make_certificates();
    start_server();
    key_.emplace(dir_.path(), "release", log_);
  }

  void TearDown() override {
    // server_pid_ stays -1 if the spawn never happened, and then there is nothing to stop.
    if (server_pid_ > 0) {
      kill(server_pid_, SIGTERM);
      waitpid(server_pid_, nullptr, 0);
    }
    if (HasFailure()) std::cerr << read_file(log_);
  }

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base_url() + path; }

  void set_manifest(const std::string& json) { write_file(www_ / "keldra" / "latest.json", json); }
  // The tests fill this with per-path overrides such as status, location, file, stall or trickle.
  void set_routes(const std::string& json) { write_file(www_ / "routes.json", json); }

  // Puts `bytes` at /pkg/NAME and signs them; gives the signature setting.
  std::string publish(const std::string& name, const std::string& bytes, bool legacy = false,
                      const MinisignKey* by = nullptr, const std::string& comment = "") {
    fs::path file = www_ / "pkg" / name;
    write_file(file, bytes);
    // With no key given, the fixture's release key signs.
    return (by ? *by : *key_).sign(file, log_, legacy, comment);
  }

  // A manifest with one entry per platform key given.
  std::string manifest(const std::string& version, const std::vector<std::string>& keys, const std::string& url,
                       const std::string& signature, const std::string& extra = "") const {
    // For keys {"a","b"} the result is
    // {"version":V,"platforms":{"a":{"url":U,"signature":S},"b":{…}}}; `extra` is pasted right
    // after the version and must start with a comma. Nothing is escaped.
    std::string platforms;
    for (const auto& k : keys) {
      if (!platforms.empty()) platforms += ",";
      platforms += "\"" + k + "\":{\"url\":\"" + url + "\",\"signature\":\"" + signature + "\"}";
    }
    return "{\"version\":\"" + version + "\"" + extra + ",\"platforms\":{" + platforms + "}}";
  }

  UpdaterSettings settings() {
    UpdaterSettings s;
    s.endpoint = url("/keldra/latest.json");
    s.pubkey = key_->setting();
    s.ca_file = (dir_ / "ca.pem").string();
    // The launcher records what an install would run, so nothing is really installed.
    s.launcher = &launcher_;
    s.temp_root = dir_ / "tmp";
    // Made on each call, so a test can empty or inspect it between installs.
    fs::create_directories(s.temp_root);
    s.process = ProcessImage{"/usr/bin/keldra", {"--startup"}};
    return s;
  }

  std::string requests_log() const { return read_file(www_ / "requests.log"); }

  TempDir dir_;
  fs::path www_;
  fs::path log_;
  // Optional, because the key needs dir_ and log_, which are ready only in SetUp.
  std::optional<MinisignKey> key_;
  RecordingLauncher launcher_;
  pid_t server_pid_ = -1;
  int port_ = 0;

 private:
  void make_certificates() {
    auto p = [&](const char* name) { return (dir_ / name).string(); };
    write_file(dir_ / "server.ext",
               "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
    // The steps run in order: a self-signed EC authority with no passphrase, then a server key and
    // request, then the authority signs the request with server.ext's extensions.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=keldra test authority", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
         "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")},
    };
    // A failing step ends make_certificates at once; argv[1] says which openssl command failed.
    for (const auto& argv : steps) ASSERT_EQ(run(argv, log_), 0) << argv[1];
  }

  void start_server() {
    // The server writes its port here once it listens; the file's existence is the readiness
    // signal.
    fs::path port_file = dir_ / "port";
    std::vector<std::string> argv = {"/usr/bin/python3", KELDRA_UPDATE_SERVER, (dir_ / "server.pem").string(),
                                     (dir_ / "server.key").string(), www_.string(), port_file.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The plain posix_spawn is used because argv[0] is an absolute path and needs no PATH search.
    ASSERT_EQ(posix_spawn(&server_pid_, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polled every 50 ms for up to 60 s.
    while (!fs::exists(port_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(port_file)) << "the test server did not start";
    // stoi stops at the first non-digit, so a trailing newline is harmless.
    port_ = std::stoi(read_file(port_file));
  }
};

}  // namespace keldra::test
