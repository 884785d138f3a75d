#include "update/install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/env.h"
#include "base/file.h"
#include "update/process.h"

extern char** environ;

namespace keldra {
namespace {

constexpr char kPackageFile[] = "keldra-update.deb";

// Run by /bin/sh as: keldra-update FOLDER PACKAGE PKEXEC PROGRAM ARGS...
// Its standard input is a pipe that only the updating process can write to,
// so end of input means that process has exited and the program can be
// replaced and started again without meeting the old instance. What runs
// as root is named by absolute path and gets the fixed environment alone;
// the program started again keeps ours.
std::string step_script() {
  return "while IFS= read -r _; do :; done\n"
         "/usr/bin/env -i " + std::string(kSystemEnvironment) +
         " \"$3\" /usr/bin/apt-get install -y \"$2\" </dev/null\n"
         "rm -f -- \"$2\"\n"
         "rmdir -- \"$1\"\n"
         "shift 3\n"
         "exec \"$@\" </dev/null\n";
}

class SystemLauncher : public UpdateLauncher {
 public:
  std::expected<void, int> start(const InstallStep& step) override {
    int alive[2];
    if (pipe2(alive, O_CLOEXEC) != 0) return std::unexpected(errno);

    std::vector<std::string> strings = {"/bin/sh", "-c", step_script(), "keldra-update", step.folder.string(),
                                        step.package.string(), step.pkexec.string(), step.program.string()};
    strings.insert(strings.end(), step.args.begin(), step.args.end());
    std::vector<char*> argv = exec_args(strings);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The read end becomes the step's standard input (dup2 drops close-on-exec);
    // the write end stays here, close-on-exec, until this process ends.
    posix_spawn_file_actions_adddup2(&actions, alive[0], STDIN_FILENO);
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2}) {
      sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A session of its own, so closing our terminal or session does not stop it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid;
    int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(alive[0]);
    if (rc != 0) {
      close(alive[1]);
      return std::unexpected(rc);
    }
    return {};  // alive[1] is left open on purpose
  }

  void exit_process() override {
    // Other threads may still be running: end at once rather than run the
    // static destructors under them.
    std::fflush(nullptr);
    std::_Exit(0);
  }
};

bool write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = file_ops().write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

UpdateLauncher& system_launcher() {
  static SystemLauncher launcher;
  return launcher;
}

std::expected<ProcessImage, int> current_process() {
  std::error_code ec;
  ProcessImage image;
  image.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.value());
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::unexpected(EIO);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // NUL-terminated arguments; the first is the name the program was run by.
  std::size_t pos = all.find('\0');
  while (pos != std::string::npos && pos + 1 < all.size()) {
    std::size_t end = all.find('\0', pos + 1);
    image.args.push_back(all.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1));
    pos = end;
  }
  return image;
}

std::expected<std::filesystem::path, int> private_root(const std::filesystem::path& runtime,
                                                       const std::filesystem::path& fallback) {
  if (is_private_dir(runtime)) return runtime;
  if (fallback.empty()) return std::unexpected(ENOENT);
  if (auto made = make_dirs(fallback, 0700); !made) return std::unexpected(made.error());
  if (!is_private_dir(fallback)) return std::unexpected(EPERM);
  return fallback;
}

std::expected<std::filesystem::path, int> package_root() {
  std::optional<std::filesystem::path> cache = absolute_env("XDG_CACHE_HOME");
  if (auto home = absolute_env("HOME"); !cache && home) cache = *home / ".cache";
  return private_root(absolute_env("XDG_RUNTIME_DIR").value_or(std::filesystem::path()),
                      cache ? *cache / "keldra" : std::filesystem::path());
}

std::expected<std::filesystem::path, int> write_private_package(const std::filesystem::path& temp_root,
                                                                std::span<const std::uint8_t> package) {
  std::string folder_template = (temp_root / "keldra-update-XXXXXX").string();
  if (mkdtemp(folder_template.data()) == nullptr) return std::unexpected(errno);
  std::filesystem::path folder = folder_template;
  std::filesystem::path file = folder / kPackageFile;

  int fd = file_ops().open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    if (!write_all(fd, package)) err = errno ? errno : EIO;
    if (file_ops().close(fd) != 0 && err == 0) err = errno;
  }
  if (err != 0) {
    unlink(file.c_str());
    rmdir(folder.c_str());
    return std::unexpected(err);
  }
  return file;
}

}  // namespace keldra
