#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pipe/message.h"

namespace keldra {

// "com.keldra.bridge-" and $USER; "user" when USER is unset or not UTF-8.
std::string pipe_name();

// The folder that holds the bridge socket and its lock file: $XDG_RUNTIME_DIR
// when it is a real folder (not a link) owned by us with mode 0700, otherwise
// a private folder "keldra-<uid>" under $TMPDIR (or /tmp), which the server
// creates (`create`) and both sides check the same way.
std::expected<std::filesystem::path, PipeError> bridge_dir(bool create);

// The socket's path inside `dir`, checked against the address size limit.
std::expected<std::filesystem::path, PipeError> socket_path(const std::filesystem::path& dir, std::string_view name);
// The address of a path that socket_path accepted.
struct sockaddr_un unix_address(const std::filesystem::path& path);
std::filesystem::path lock_path(const std::filesystem::path& dir, std::string_view name);

// The credentials of the process at the other end of a connected socket.
struct PeerCred {
  pid_t pid = 0;
  uid_t uid = 0;
};
std::optional<PeerCred> peer_cred(int fd);

}  // namespace keldra
