/*
 * Makes this process the browser's native messaging host: native_host_relay checks the arguments,
 * then run_relay reads frames from standard input. Each frame is forwarded as one bridge request
 * through pipe_request, and the reply is written back as a frame. Requests and replies are held in
 * secret containers and cleared as soon as each step is done.
 */
#include "pipe/relay.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "base/unicode.h"
#include "pipe/endpoint.h"
#include "pipe/frame.h"

namespace keldra {
namespace {

constexpr std::string_view kRelayPrefix = "chrome-extension://";

// Invalid sequences become U+FFFD; valid text is taken as it is, without
// passing through an ordinary string.
SecretString lossy_text(const SecretBytes& bytes) {
  std::string_view raw = as_text(bytes.span());
  if (is_valid_utf8(raw)) return SecretString(raw);
  std::string fixed = utf8_lossy(raw);
  SecretString text(std::string_view{fixed});
  wipe_string(fixed);
  return text;
}

}  // namespace

bool is_relay_start(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg.starts_with(kRelayPrefix) && is_valid_utf8(arg)) return true;
  }
  return false;
}

void run_relay(int in, int out, std::string_view name, std::chrono::milliseconds retry_delay) {
  // Without this, a write to a closed standard output would end the process by signal instead of
  // making write_frame return false.
  std::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    auto frame = read_frame(in);
    if (!frame) return;
    SecretString request = lossy_text(*frame);
    frame->clear();
    auto reply = pipe_request(name, request.view(), retry_delay);
    request.clear();
    // A failed request still gets an answer frame, so the browser receives one reply for each
    // frame it sent.
    SecretString answer = reply ? std::move(*reply) : SecretString(kAppClosedReply);
    bool written = write_frame(out, answer.view());
    answer.clear();
    if (!written) return;
  }
}

bool native_host_relay(int argc, const char* const* argv) {
  if (!is_relay_start(argc, argv)) return false;
  run_relay(STDIN_FILENO, STDOUT_FILENO, pipe_name());
  return true;
}

}  // namespace keldra
