// Test harness for the browser bridge: the bridge server with a fake request
// handler, and the relay, in one executable so that the relay's server check
// accepts the server as it would the desktop program.
//
//   pipe_harness serve [--delay-ms N] [--log FILE] [--as-uid N] [--request-wait-ms MS]
//   pipe_harness chrome-extension://<id>/     (relay on stdin/stdout)
//
// The fake handler answers {"action":"ping"} with {"ok":true,"unlocked":false},
// {"action":"big"} with one byte more than a message may hold, and echoes
// anything else. KELDRA_TEST_RETRY_MS sets the relay's pause between attempts.
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "pipe/endpoint.h"
#include "pipe/relay.h"
#include "pipe/server.h"

namespace {

class FakeHandler : public keldra::BridgeHandler {
 public:
  FakeHandler(int delay_ms, std::string log) : delay_ms_(delay_ms), log_(std::move(log)) {}

  keldra::SecretString handle_message(std::string_view text) override {
    note(text);
    if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    std::string_view reply = text;
    std::string big;
    if (text == R"({"action":"ping"})") {
      reply = R"({"ok":true,"unlocked":false})";
    } else if (text == R"({"action":"big"})") {
      big.assign(keldra::kMaxMessage + 1, 'x');
      reply = big;
    }
    return keldra::SecretString(reply);
  }

 private:
  // One line per request received, so tests can count attempts.
  void note(std::string_view text) {
    if (log_.empty()) return;
    std::lock_guard lock(mu_);
    int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string line = std::to_string(text.size()) + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }

  int delay_ms_;
  std::string log_;
  std::mutex mu_;
};

int serve(int argc, char** argv) {
  int delay_ms = 0;
  std::string log;
  std::chrono::milliseconds request_wait = keldra::kRequestWait;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--delay-ms") {
      delay_ms = std::atoi(argv[i + 1]);
    } else if (flag == "--log") {
      log = argv[i + 1];
    } else if (flag == "--request-wait-ms") {
      request_wait = std::chrono::milliseconds(std::atoll(argv[i + 1]));
    } else if (flag == "--as-uid") {
      auto id = static_cast<uid_t>(std::atoi(argv[i + 1]));
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
        std::perror("as-uid");
        return 2;
      }
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  auto result = keldra::serve_pipe(keldra::pipe_name(), std::make_shared<FakeHandler>(delay_ms, log), request_wait);
  std::fprintf(stderr, "%s\n", result.error().text.c_str());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (keldra::is_relay_start(argc, argv)) {
    const char* pause = std::getenv("KELDRA_TEST_RETRY_MS");
    auto delay = pause != nullptr ? std::chrono::milliseconds(std::atoi(pause)) : keldra::kRetryDelay;
    keldra::run_relay(STDIN_FILENO, STDOUT_FILENO, keldra::pipe_name(), delay);
    return 0;
  }
  if (argc >= 2 && std::string_view(argv[1]) == "serve") return serve(argc, argv);
  std::fprintf(stderr,
               "usage: %s serve [--delay-ms N] [--log FILE] [--as-uid N] [--request-wait-ms MS] | "
               "chrome-extension://ID/\n",
               argv[0]);
  return 2;
}
