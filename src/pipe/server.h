#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string_view>

#include "base/secret.h"
#include "pipe/message.h"

namespace keldra {

// The bridge's shared state: true from start-up, cleared for good when the
// server cannot take the socket (another instance holds it).
struct Bridge {
  std::atomic<bool> serving_{true};
};

// Answers one request text of the browser bridge with one reply text. Called
// on the connection threads, several at once.
class BridgeHandler {
 public:
  virtual ~BridgeHandler() = default;
  virtual SecretString handle_message(std::string_view text) = 0;
};

inline constexpr int kMaxConnections = 16;
inline constexpr const char* kServeFailedText = "creation du pipe impossible";
// How long a connection may take to deliver its next request before it is
// closed: the relay sends at once, so a connection that stays silent only
// holds a slot that a browser may need.
inline constexpr std::chrono::milliseconds kRequestWait{5000};

// Takes the bridge socket `name` (first instance only, through a lock file)
// and serves it: each connection on a thread of its own, at most
// kMaxConnections at once, only peers running under our uid, each closed
// once it has not sent a request for `request_wait` (zero: no limit).
// Returns only when the socket cannot be taken, with kServeFailedText.
std::expected<void, PipeError> serve_pipe(std::string_view name, std::shared_ptr<BridgeHandler> handler,
                                          std::chrono::milliseconds request_wait = kRequestWait);

// Body of the server thread: serve_pipe under pipe_name(); clears
// `bridge.serving_` when it returns. `bridge` must outlive the thread.
void pipe_server_thread(std::shared_ptr<BridgeHandler> handler, Bridge& bridge);

// Serves one connection until the peer hangs up or sends an empty,
// oversized or non-UTF-8 message, or a reply cannot be sent. Request and
// reply texts are wiped after each exchange.
void handle_pipe_client(int fd, BridgeHandler& handler);

}  // namespace keldra
