#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace keldra::test {

// A program run by a test, with pipes on its standard input, output and
// error. Killed and reaped when it goes out of scope.
class ChildProcess {
 public:
  // `env` entries ("NAME=value") override or add to this process's.
  ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool write_in(std::string_view bytes);
  void close_in();
  // One native messaging frame from standard output; nullopt when output
  // ends (or nothing comes within the time limit).
  std::optional<std::string> read_frame();
  // Everything left on standard output, until it ends.
  std::string read_out_rest();
  std::string read_err_rest();
  // Exit status (or 128 + signal); nullopt when still running at the limit.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> status_;
};

std::string frame(std::string_view message);

// What the relay tests send and expect, as a browser would.
inline constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
inline constexpr const char* kPing = R"({"action":"ping"})";
inline constexpr const char* kAppClosed = R"({"ok":false,"error":"e.appClosed"})";

}  // namespace keldra::test
