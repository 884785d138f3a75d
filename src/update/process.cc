/*
 * Starts a system program straight from an absolute path with posix_spawn, with no PATH search.
 * Its input and error streams go to /dev/null, its standard output to a pipe, and
 * kSystemEnvironment is its only environment. The parent reads the pipe to end of file under a
 * byte cap, then reaps the child. It returns the output only for a clean exit with status 0.
 */
#include "update/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace keldra {
namespace {

// Reads `fd` to its end, or until more than `max` bytes came (false).
bool read_to_end(int fd, std::string& out, std::size_t max) {
  char chunk[4096];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    // out never grows past max, so max - out.size() does not wrap: with max 4096 and 4000 bytes
    // held, a read of 200 stops the loop with false.
    if (static_cast<std::size_t>(n) > max - out.size()) return false;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

// The pointers stay valid only while `strings` lives and is not resized; run_system_program keeps
// its argv alive across the spawn.
std::vector<char*> exec_args(std::vector<std::string>& strings) {
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

std::expected<std::string, int> run_system_program(std::vector<std::string> argv, std::size_t max_output) {
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action gives the child a standard
  // output without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string variable(kSystemEnvironment);
  char* environment[] = {variable.data(), nullptr};
  std::vector<char*> args = exec_args(argv);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::unexpected(rc);
  }

  std::string output;
  bool whole = read_to_end(out[0], output, max_output);
  ::close(out[0]);  // a program still writing now fails and ends
  int status = 0;
  pid_t waited;
  // waitpid is retried when a signal interrupts it; any other failure leaves waited unequal to
  // pid, which gives EIO.
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Excess output is reported as EFBIG before the exit status is looked at.
  if (!whole) return std::unexpected(EFBIG);
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(EIO);
  return output;
}

}  // namespace keldra
