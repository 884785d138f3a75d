/*
 * Names and locates the bridge socket that server and client share: the socket name built from
 * $USER, the private folder that holds it, the checked path and its sockaddr_un, the lock file
 * beside it, and the credentials of a connected peer.
 */
#include "pipe/endpoint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/env.h"
#include "base/file.h"
#include "base/unicode.h"

namespace keldra {
namespace {

constexpr std::string_view kPipePrefix = "com.keldra.bridge-";

}  // namespace

std::string pipe_name() {
  const char* user = std::getenv("USER");
  std::string name(kPipePrefix);
  // A user name that is not UTF-8 falls back to "user", so the socket name is always valid text.
  name += (user != nullptr && is_valid_utf8(user)) ? user : "user";
  return name;
}

std::expected<std::filesystem::path, PipeError> bridge_dir(bool create) {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR"); runtime && is_private_dir(*runtime)) return *runtime;

  const std::filesystem::path tmp = absolute_env("TMPDIR").value_or("/tmp");
  auto own = tmp / ("keldra-" + std::to_string(::geteuid()));
  bool made = false;
  if (create) {
    // The folder is created with mode 0700. EEXIST is not an error: a folder left by an earlier
    // run is reused, then checked below like any other.
    if (::mkdir(own.c_str(), 0700) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return std::unexpected(system_error(errno));
    }
  }
  // Only a folder we have just made may have its mode corrected: an older
  // one with other bits was not made by us this way and is not trusted.
  if (!is_private_dir(own, made)) return std::unexpected(PipeError{"dossier du pipe non sur"});
  return own;
}

std::expected<std::filesystem::path, PipeError> socket_path(const std::filesystem::path& dir, std::string_view name) {
  auto path = dir / name;
  // The comparison uses >= so that room is left in sun_path for the terminating zero byte.
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) return std::unexpected(system_error(ENAMETOOLONG));
  return path;
}

struct sockaddr_un unix_address(const std::filesystem::path& path) {
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most one byte less than sun_path is copied, and the zeroed struct supplies the terminator.
  path.native().copy(addr.sun_path, sizeof addr.sun_path - 1);
  return addr;
}

std::filesystem::path lock_path(const std::filesystem::path& dir, std::string_view name) {
  return dir / (std::string(name) + ".lock");
}

std::optional<PeerCred> peer_cred(int fd) {
  struct ucred cred{};
  socklen_t len = sizeof cred;
  // A length that differs from the struct's size is treated as a failure, the same as a failed
  // call.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return PeerCred{cred.pid, cred.uid};
}

}  // namespace keldra
