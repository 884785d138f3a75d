#include "pipe/server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "pipe/endpoint.h"
#include "pipe/unique_fd.h"

namespace keldra {
namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(200);

// The connection threads of one server: at most kMaxConnections, started
// as connections need them and then kept for the next ones, since starting
// a thread cost more than answering most requests. A connection holds its
// slot from its hand-over until it has been served to its end.
class ConnectionPool {
 public:
  explicit ConnectionPool(std::shared_ptr<BridgeHandler> handler) : handler_(std::move(handler)) {
    threads_.reserve(kMaxConnections);
    waiting_.reserve(kMaxConnections);
  }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    handed_.notify_all();
    for (auto& t : threads_) t.join();
    for (int fd : waiting_) ::close(fd);
  }

  // Serves `fd` on an idle thread, or on a new one while there are fewer
  // than kMaxConnections. False when every slot is taken or no thread can
  // be started; `fd` is then still the caller's.
  bool offer(int fd) {
    std::lock_guard lock(mu_);
    if (busy_ >= kMaxConnections) return false;
    if (idle_ > 0) {
      // Room was reserved for every slot: nothing here can fail.
      --idle_;
      waiting_.push_back(fd);
      handed_.notify_one();
    } else {
      try {
        threads_.emplace_back(&ConnectionPool::run, this, fd);
      } catch (...) {
        return false;
      }
    }
    ++busy_;
    return true;
  }

 private:
  // The slot is given back before the socket is closed, so that a peer
  // that sees its connection end finds the slot free when it tries again.
  void run(int fd) {
    for (;;) {
      serve(fd);
      std::unique_lock lock(mu_);
      --busy_;
      ++idle_;
      lock.unlock();
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      lock.lock();
      handed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      fd = waiting_.front();
      waiting_.erase(waiting_.begin());
    }
  }

  void serve(int fd) {
    try {
      handle_pipe_client(fd, *handler_);
    } catch (...) {
      // A handler that throws loses its connection, never the process.
    }
  }

  std::shared_ptr<BridgeHandler> handler_;
  std::mutex mu_;
  std::condition_variable handed_;
  std::vector<std::thread> threads_;
  std::vector<int> waiting_;  // handed over, not yet taken by the idle thread woken for it
  int busy_ = 0;              // connections handed over and not yet closed
  int idle_ = 0;              // threads waiting with no connection promised to them
  bool stopping_ = false;
};

// A connection that has not delivered its next request within `wait` is
// given up: reads on it then fail, which ends it and frees its slot.
bool set_request_wait(int fd, std::chrono::milliseconds wait) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(us / 1'000'000);
  limit.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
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
void accept_one(int listener, std::chrono::milliseconds request_wait, ConnectionPool& pool) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // Interrupted or aborted by the peer: accept again. Out of descriptors
    // or memory: wait for connections to end instead of spinning.
    if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(kAcceptPause);
    return;
  }
  auto peer = peer_cred(fd);
  if (!peer || peer->uid != ::geteuid() || !set_send_buffer(fd) || !set_request_wait(fd, request_wait) ||
      !pool.offer(fd)) {
    // No slot, no service: the peer sees the socket closed.
    ::close(fd);
  }
}

}  // namespace

std::expected<void, PipeError> serve_pipe(std::string_view name, std::shared_ptr<BridgeHandler> handler,
                                          std::chrono::milliseconds request_wait) {
  UniqueFd lock;
  auto listener = open_listener(name, lock);
  if (!listener) return std::unexpected(PipeError{kServeFailedText});
  UniqueFd sock(*listener);
  ConnectionPool pool(std::move(handler));
  for (;;) accept_one(sock.get(), request_wait, pool);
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
