/*
 * Client side of the bridge socket: pipe_request repeats attempt, which connects without blocking,
 * checks that the peer is trusted, sends one request message and reads one reply. Trust is decided
 * by server_trusted from the peer's SO_PEERCRED credentials and, when the peer is another process,
 * the device and inode of both executables under /proc. Each attempt opens a fresh socket, which
 * UniqueFd closes on every return path.
 */
#include "pipe/client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "pipe/unique_fd.h"

namespace keldra {
namespace {

std::expected<void, PipeError> check_server(int fd) {
  auto server = peer_cred(fd);
  // Without credentials the peer cannot be judged, so it is refused with the same text as an
  // untrusted one.
  if (!server) return std::unexpected(PipeError{kUntrustedText});
  PeerCred self{::getpid(), ::geteuid()};
  // Identities are only looked up when they can decide anything.
  bool trusted = server->pid == self.pid
                     ? server_trusted(*server, self, std::nullopt, std::nullopt)
                     : server_trusted(*server, self, process_image_id(server->pid), process_image_id(self.pid));
  if (!trusted) return std::unexpected(PipeError{kUntrustedText});
  return {};
}

// Connects without waiting: a server whose queue is full is a failed
// attempt like any other, not something to block on.
std::expected<int, PipeError> connect_to(std::string_view name) {
  auto dir = bridge_dir(false);
  if (!dir) return std::unexpected(dir.error());
  auto path = socket_path(*dir, name);
  if (!path) return std::unexpected(path.error());

  // SOCK_SEQPACKET keeps message boundaries, so one send is one request. The send buffer is raised
  // before connect so that a message of kMaxMessage bytes fits.
  UniqueFd sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return std::unexpected(system_error(errno));
  if (auto b = set_send_buffer(sock.get()); !b) return std::unexpected(b.error());
  auto addr = unix_address(*path);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(system_error(errno));
  }
  int flags = ::fcntl(sock.get(), F_GETFL);
  // Blocking mode is restored after connect, so the later write and read wait for the server
  // instead of failing with EAGAIN.
  if (flags < 0 || ::fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(system_error(errno));
  // The descriptor is handed to the caller, which wraps it in a UniqueFd again.
  return sock.release();
}

std::expected<SecretString, PipeError> attempt(std::string_view name, std::string_view request) {
  auto fd = connect_to(name);
  if (!fd) return std::unexpected(fd.error());
  UniqueFd sock(*fd);
  if (auto c = check_server(sock.get()); !c) return std::unexpected(c.error());
  if (auto w = write_message(sock.get(), as_bytes(request)); !w) return std::unexpected(w.error());
  auto reply = read_message(sock.get());
  // The server never answers with an empty message, and a hang-up reads
  // as one: both mean there is no reply.
  if (reply && reply->empty()) return std::unexpected(system_error(ECONNRESET));
  return reply;
}

}  // namespace

std::optional<FileId> process_image_id(pid_t pid) {
  struct stat st{};
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // stat follows the exe link, so the id is the executable file's own, not the link's. A process
  // that has exited, or a link that cannot be read, gives nothing.
  if (::stat(link.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool server_trusted(const PeerCred& server, const PeerCred& self, std::optional<FileId> server_image,
                    std::optional<FileId> self_image) {
  if (server.pid <= 0 || server.uid != self.uid) return false;
  if (server.pid == self.pid) return true;
  // Both images must be known: if either lookup failed, a different process is never trusted.
  return server_image && self_image && *server_image == *self_image;
}

std::expected<SecretString, PipeError> pipe_request(std::string_view name, std::string_view request,
                                                    std::chrono::milliseconds retry_delay) {
  PipeError last;
  for (int i = 0; i < kRequestAttempts; ++i) {
    auto reply = attempt(name, request);
    if (reply) return reply;
    last = std::move(reply.error());
    // The pause also follows the last failure, so five failures cost about 150 ms of sleep at the
    // default 30 ms delay.
    std::this_thread::sleep_for(retry_delay);
  }
  return std::unexpected(std::move(last));
}

}  // namespace keldra
