/*
 * Reads and writes native messaging frames on file descriptors, looping over reads and writes that
 * are interrupted or partial until the whole count has moved. read_frame reads the 4-byte header,
 * rejects a length outside 1..kMaxMessage before allocating anything, then reads the message into
 * SecretBytes. write_frame writes the header and then the message.
 */
#include "pipe/frame.h"

#include <unistd.h>

#include <cerrno>

#include "pipe/message.h"

namespace keldra {
namespace {

bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd, out + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    // A read of zero bytes means input ended before n bytes arrived, so the frame is incomplete.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = ::write(fd, p + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, 4> frame_header(std::uint32_t length) noexcept {
  // The least significant byte comes first: 300 gives {44, 1, 0, 0}.
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

std::uint32_t frame_length(const std::array<std::uint8_t, 4>& h) noexcept {
  return static_cast<std::uint32_t>(h[0]) | static_cast<std::uint32_t>(h[1]) << 8 |
         static_cast<std::uint32_t>(h[2]) << 16 | static_cast<std::uint32_t>(h[3]) << 24;
}

std::expected<SecretBytes, FrameEnd> read_frame(int fd) {
  std::array<std::uint8_t, 4> header{};
  if (!read_exact(fd, header.data(), header.size())) return std::unexpected(FrameEnd::Closed);
  std::uint32_t n = frame_length(header);
  // The length is checked before the buffer is sized, so a corrupt header never sizes a buffer
  // beyond kMaxMessage.
  if (n == 0 || n > kMaxMessage) return std::unexpected(FrameEnd::BadLength);
  SecretBytes message(n);
  if (!read_exact(fd, message.data(), n)) return std::unexpected(FrameEnd::Closed);
  return message;
}

bool write_frame(int fd, std::string_view message) {
  auto header = frame_header(static_cast<std::uint32_t>(message.size()));
  return write_all(fd, header.data(), header.size()) && write_all(fd, message.data(), message.size());
}

}  // namespace keldra
