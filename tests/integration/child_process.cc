/*
 * Runs a program through posix_spawn with its standard input, output and error on pipes, so a test
 * can write to it, read length-prefixed frames or whatever output is left, and collect its exit
 * status. The constructor merges the environment, spawns the child and keeps only the parent's
 * pipe ends. Every read polls for at most ten seconds, so a silent child yields nullopt or a short
 * string instead of hanging the test. wait caches the status, which lets later calls and the
 * destructor skip a pid that was already reaped; the destructor kills and reaps the child only if
 * wait never saw it exit.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "pipe/frame.h"

extern char** environ;

namespace keldra::test {
namespace {

constexpr int kReadLimitMs = 10'000;

// Loops until exactly n bytes are in out, polling before each read. It returns false on a timeout,
// a poll error, end of file or any read error but EINTR, and out may then be partly filled.
bool read_exact(int fd, char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReadLimitMs) <= 0) return false;
    ssize_t got = ::read(fd, out + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads until end of file, or until ten seconds pass with nothing readable, and returns whatever
// arrived by then.
std::string read_rest(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReadLimitMs) <= 0) break;
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    all.append(buf, static_cast<std::size_t>(got));
  }
  return all;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these pipe ends from leaking into the child; the dup2 copies on 0, 1 and 2 do
  // not carry the flag, so only those copies survive exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2");
  }
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view var = *e;
    bool replaced = false;
    // Names are compared with their '=' included, so an override "USER=tester" drops the inherited
    // "USER=alice" but leaves "USERNAME=..." alone; the overrides are appended afterwards.
    for (const auto& o : env) replaced |= var.substr(0, var.find('=') + 1) == o.substr(0, o.find('=') + 1);
    if (!replaced) vars.emplace_back(var);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp, argv;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  // argv needs mutable char pointers, so a copy is used; vars and args_copy must outlive
  // posix_spawn.
  std::vector<std::string> args_copy = args;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // posix_spawn does no PATH search, so args[0] must be a path to the program.
  int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) throw std::runtime_error("posix_spawn: " + std::string(std::strerror(rc)));
}

ChildProcess::~ChildProcess() {
  close_in();
  // An unset status means the child was never reaped, so it is killed and waited for here.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

// SIGPIPE is ignored only during the writes, so a reader that has gone makes write fail with EPIPE
// and the call returns false; the old handler is then restored.
bool ChildProcess::write_in(std::string_view bytes) {
  // The child may have stopped reading; that must not kill the test.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  ::sigaction(SIGPIPE, &old, nullptr);
  return done == bytes.size();
}

void ChildProcess::close_in() {
  if (in_ >= 0) ::close(in_);
  // Setting -1 makes repeated calls and the destructor's call do nothing.
  in_ = -1;
}

std::optional<std::string> ChildProcess::read_frame() {
  std::array<std::uint8_t, 4> header{};
  if (!read_exact(out_, reinterpret_cast<char*>(header.data()), 4)) return std::nullopt;
  // frame_length decodes the four header bytes; a length of zero gives an empty message, and
  // read_exact then reads nothing.
  std::string message(frame_length(header), '\0');
  if (!read_exact(out_, message.data(), message.size())) return std::nullopt;
  return message;
}

std::string ChildProcess::read_out_rest() { return read_rest(out_); }
std::string ChildProcess::read_err_rest() { return read_rest(err_); }

// Checks with WNOHANG every 5 ms until the deadline, so a limit of zero checks once. A child
// killed by SIGKILL (9) reports 137.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Builds a frame as the four-byte header from frame_header followed by the message bytes; the size
// is cast to 32 bits.
std::string frame(std::string_view message) {
  auto h = frame_header(static_cast<std::uint32_t>(message.size()));
  return std::string(h.begin(), h.end()) + std::string(message);
}

}  // namespace keldra::test
