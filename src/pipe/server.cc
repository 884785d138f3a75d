#include "pipe/server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pipe/endpoint.h"
#include "pipe/unique_fd.h"

namespace keldra {
namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(200);

// The connection threads of one server. A thread holds its slot until the
// accept loop has joined it, not merely until its body returns: detached
// threads still on their way out would let more than kMaxConnections
// threads live at once when clients come and go quickly.
class Connections {
 public:
  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections() {
    for (auto& [key, t] : running_) t.join();
  }

  // Whether another connection may be served, once the threads whose
  // connections have ended are joined. Those are past their last step, so
  // joining them (outside the lock, which they no longer need) is brief.
  bool has_room() {
    std::array<std::thread, kMaxConnections> ended;
    std::size_t n = 0;
    bool room;
    {
      std::lock_guard lock(mu_);
      for (auto key : done_) ended[n++] = std::move(running_.extract(key).mapped());
      done_.clear();
      room = running_.size() < kMaxConnections;
    }
    for (std::size_t i = 0; i < n; ++i) ended[i].join();
    return room;
  }

  // Serves `fd` on a new thread, which owns it. False when no thread can be
  // started; `fd` is then still the caller's.
  bool start(int fd, std::shared_ptr<BridgeHandler> handler) {
    std::lock_guard lock(mu_);
    const std::uint64_t key = next_++;
    try {
      // Room first, so that nothing can fail once the thread runs: an
      // unjoined thread object must never be dropped, and an ending thread
      // must be able to note that it is done.
      auto slot = running_.try_emplace(key).first;
      try {
        done_.reserve(running_.size());
        slot->second = std::thread(&Connections::serve, this, key, fd, std::move(handler));
      } catch (...) {
        running_.erase(slot);
        throw;
      }
    } catch (...) {
      return false;
    }
    return true;
  }

 private:
  void serve(std::uint64_t key, int fd, std::shared_ptr<BridgeHandler> handler) {
    try {
      handle_pipe_client(fd, *handler);
    } catch (...) {
      // A handler that throws loses its connection, never the process.
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    handler.reset();
    std::lock_guard lock(mu_);
    done_.push_back(key);
  }

  std::mutex mu_;
  std::map<std::uint64_t, std::thread> running_;
  std::vector<std::uint64_t> done_;
  std::uint64_t next_ = 0;
};

// Lock file, stale socket removal, bind, 0600, listen. The lock decides
// which process is the first instance; a socket left by a dead one is
// replaced only by the holder of the lock.
std::expected<int, PipeError> open_listener(std::string_view name, UniqueFd& lock) {
  auto dir = bridge_dir(true);
  if (!dir) return std::unexpected(dir.error());
  auto path = socket_path(*dir, name);
  if (!path) return std::unexpected(path.error());

  lock.reset(::open(lock_path(*dir, name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(system_error(errno));
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error(errno));

  UniqueFd sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return std::unexpected(system_error(errno));
  if (auto b = set_send_buffer(sock.get()); !b) return std::unexpected(b.error());
  auto addr = unix_address(*path);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(system_error(errno));
  }
  // The folder is already private; the mode narrows the socket itself too.
  if (::chmod(path->c_str(), 0600) != 0 || ::listen(sock.get(), kMaxConnections) != 0) {
    return std::unexpected(system_error(errno));
  }
  return sock.release();
}

// A connection is served only when its peer runs under our uid and a slot
// is free; the peer of a refused one sees the socket closed at once.
void accept_one(int listener, const std::shared_ptr<BridgeHandler>& handler, Connections& connections) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // Interrupted or aborted by the peer: accept again. Out of descriptors
    // or memory: wait for connections to end instead of spinning.
    if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(kAcceptPause);
    return;
  }
  auto peer = peer_cred(fd);
  if (!peer || peer->uid != ::geteuid() || !connections.has_room() || !set_send_buffer(fd) ||
      !connections.start(fd, handler)) {
    // No thread, no service: the peer sees the socket closed.
    ::close(fd);
  }
}

}  // namespace

std::expected<void, PipeError> serve_pipe(std::string_view name, std::shared_ptr<BridgeHandler> handler) {
  UniqueFd lock;
  auto listener = open_listener(name, lock);
  if (!listener) return std::unexpected(PipeError{kServeFailedText});
  UniqueFd sock(*listener);
  Connections connections;
  for (;;) accept_one(sock.get(), handler, connections);
}

void pipe_server_thread(std::shared_ptr<BridgeHandler> handler, Bridge& bridge) {
  try {
    (void)serve_pipe(pipe_name(), std::move(handler));
  } catch (...) {
    // Out of memory while setting up: the bridge is down all the same.
  }
  bridge.serving_.store(false);
}

void handle_pipe_client(int fd, BridgeHandler& handler) {
  for (;;) {
    auto request = read_message(fd);
    if (!request || request->empty()) return;
    SecretString reply = handler.handle_message(request->view());
    request->clear();
    auto sent = write_message(fd, reply.bytes());
    reply.clear();
    if (!sent) return;
  }
}

}  // namespace keldra
