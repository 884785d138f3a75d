#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace keldra {

// What the detached install step is given: the private folder and the
// package written into it, the program to start again afterwards, and the
// program that asks for root (tests put a stand-in there).
struct InstallStep {
  std::filesystem::path folder;
  std::filesystem::path package;
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  std::filesystem::path pkexec = "/usr/bin/pkexec";
};

// Starts the install step and ends this process. The real one spawns a
// detached shell that waits until this process has exited, runs
// "<pkexec> /usr/bin/apt-get install -y <package>" with the fixed system
// environment alone (no PATH or anything else of ours reaches what runs as
// root), removes the folder and starts the program again with its
// arguments. Tests record the step instead.
class UpdateLauncher {
 public:
  virtual ~UpdateLauncher() = default;
  // Returns once the step runs, or errno when it could not be started.
  virtual std::expected<void, int> start(const InstallStep& step) = 0;
  // Ends this process with status 0; the real one does not return.
  virtual void exit_process() = 0;
};

UpdateLauncher& system_launcher();

// This program's executable and the arguments it was started with.
struct ProcessImage {
  std::filesystem::path program;
  std::vector<std::string> args;
};
std::expected<ProcessImage, int> current_process();

// The folder under which the verified package waits until root installs it,
// one no other user can enter or swap: `runtime` when it is a folder of ours
// (not a link) with mode 0700, otherwise `fallback`, made 0700 when missing,
// under the same check; errno when neither holds.
std::expected<std::filesystem::path, int> private_root(const std::filesystem::path& runtime,
                                                       const std::filesystem::path& fallback);

// private_root of $XDG_RUNTIME_DIR and "keldra" in $XDG_CACHE_HOME (by
// default ~/.cache); never a shared temp folder.
std::expected<std::filesystem::path, int> package_root();

// Writes `package` into a fresh private folder (mkdtemp, 0700) under
// `temp_root` as a new file (O_EXCL, 0600); gives its path, or errno with
// nothing left behind.
std::expected<std::filesystem::path, int> write_private_package(const std::filesystem::path& temp_root,
                                                                std::span<const std::uint8_t> package);

}  // namespace keldra
