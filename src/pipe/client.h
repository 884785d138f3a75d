#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include "base/secret.h"
#include "pipe/endpoint.h"
#include "pipe/message.h"

namespace keldra {

inline constexpr int kRequestAttempts = 5;
inline constexpr std::chrono::milliseconds kRetryDelay{30};
inline constexpr const char* kUntrustedText = "serveur non fiable";

// Sends one request over a new connection to the bridge socket `name` and
// returns the reply, trying up to kRequestAttempts times with `retry_delay`
// after each failure (the last included). Gives the last attempt's error.
std::expected<SecretString, PipeError> pipe_request(std::string_view name, std::string_view request,
                                                    std::chrono::milliseconds retry_delay = kRetryDelay);

// A file's identity, as /proc/<pid>/exe resolves it.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
std::optional<FileId> process_image_id(pid_t pid);

// Whether a server is talked to: it runs under our uid and is this very
// process, or runs the same executable file as we do (both identities known
// and equal).
bool server_trusted(const PeerCred& server, const PeerCred& self, std::optional<FileId> server_image,
                    std::optional<FileId> self_image);

}  // namespace keldra
