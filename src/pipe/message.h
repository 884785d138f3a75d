#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/secret.h"

namespace keldra {

// Largest message either side of the bridge socket accepts, and the largest
// frame the relay takes from the browser.
inline constexpr std::size_t kMaxMessage = 262'144;

// A failed socket or frame step, with a short text: one of the fixed texts
// below or the system's message for the failing call.
struct PipeError {
  std::string text;
};

inline constexpr const char* kTooLongText = "message trop long";
inline constexpr const char* kNotUtf8Text = "utf8";

// The system's message for errno value `err`.
PipeError system_error(int err);

// Raises the socket's send buffer so that one message of kMaxMessage bytes
// fits: a message-mode socket refuses a message larger than its buffer.
std::expected<void, PipeError> set_send_buffer(int fd);

// Reads one message from a connected SOCK_SEQPACKET socket. More than
// kMaxMessage bytes gives kTooLongText, bytes that are not UTF-8 give
// kNotUtf8Text. A zero-length result is either an empty message or the
// peer's hang-up: the socket cannot tell them apart.
std::expected<SecretString, PipeError> read_message(int fd);

// Sends `bytes` as one message, never raising SIGPIPE.
std::expected<void, PipeError> write_message(int fd, std::span<const std::uint8_t> bytes);

}  // namespace keldra
