#include "pipe/server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "pipe/endpoint.h"
#include "pipe/unique_fd.h"

namespace keldra {
namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(200);

std::atomic<int> g_connections{0};

// Holds one connection slot for the life of a connection thread.
struct Slot {
  Slot() { g_connections.fetch_add(1); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { g_connections.fetch_sub(1); }
};

void pipe_client_thread(std::shared_ptr<BridgeHandler> handler, int fd, std::shared_ptr<Slot>) {
  try {
    handle_pipe_client(fd, *handler);
  } catch (...) {
    // A handler that throws loses its connection, never the process.
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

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
void accept_one(int listener, const std::shared_ptr<BridgeHandler>& handler) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // Interrupted or aborted by the peer: accept again. Out of descriptors
    // or memory: wait for connections to end instead of spinning.
    if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(kAcceptPause);
    return;
  }
  auto peer = peer_cred(fd);
  if (!peer || peer->uid != ::geteuid() || g_connections.load() >= kMaxConnections || !set_send_buffer(fd)) {
    ::close(fd);
    return;
  }
  try {
    std::thread(pipe_client_thread, handler, fd, std::make_shared<Slot>()).detach();
  } catch (...) {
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
  for (;;) accept_one(sock.get(), handler);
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
