#include "pipe/message.h"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "base/unicode.h"

namespace keldra {

PipeError system_error(int err) { return PipeError{std::generic_category().message(err)}; }

std::expected<void, PipeError> set_send_buffer(int fd) {
  // The kernel doubles the value for its own bookkeeping; the margin covers
  // the per-message overhead it subtracts before comparing.
  int size = static_cast<int>(kMaxMessage + 64 * 1024);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) return std::unexpected(system_error(errno));
  return {};
}

std::expected<SecretString, PipeError> read_message(int fd) {
  // Peek with MSG_TRUNC to learn the length of the waiting message, so an
  // oversized one is refused without reading it.
  ssize_t len;
  do {
    len = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
  } while (len < 0 && errno == EINTR);
  if (len < 0) return std::unexpected(system_error(errno));
  if (static_cast<std::size_t>(len) > kMaxMessage) return std::unexpected(PipeError{kTooLongText});

  SecretString text(static_cast<std::size_t>(len));
  ssize_t got;
  do {
    got = ::recv(fd, text.data(), text.size(), MSG_TRUNC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(system_error(errno));
  // Cannot differ from the peeked length on a socket only we read from.
  if (got != len) return std::unexpected(system_error(EPROTO));
  if (!is_valid_utf8(text.view())) return std::unexpected(PipeError{kNotUtf8Text});
  return text;
}

std::expected<void, PipeError> write_message(int fd, std::span<const std::uint8_t> bytes) {
  ssize_t sent;
  do {
    sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return std::unexpected(system_error(errno));
  if (static_cast<std::size_t>(sent) != bytes.size()) return std::unexpected(system_error(EMSGSIZE));
  return {};
}

}  // namespace keldra
