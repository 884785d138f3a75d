#pragma once

#include <chrono>
#include <string_view>

#include "pipe/client.h"

namespace keldra {

// Sent to the browser when the desktop program cannot answer.
inline constexpr std::string_view kAppClosedReply = R"({"ok":false,"error":"e.appClosed"})";

// True when an argument (the program path included) starts with
// "chrome-extension://" and is valid UTF-8: the browser started us as the
// extension's native messaging host.
bool is_relay_start(int argc, const char* const* argv);

// Relays frames from `in` to the bridge socket `name` and each reply (or
// kAppClosedReply) back to `out`, until input ends, a frame length is 0 or
// over kMaxMessage, or a reply cannot be written. Ignores SIGPIPE: this
// process is the relay and a closed output is only the end of it.
void run_relay(int in, int out, std::string_view name, std::chrono::milliseconds retry_delay = kRetryDelay);

// The entry point's first call: when started as a relay, relays standard
// input and output to the running program and returns true once done;
// otherwise returns false having touched nothing.
bool native_host_relay(int argc, const char* const* argv);

}  // namespace keldra
