#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace keldra {

// What the detached install step is given: the private folder and the
// package written into it, and the program to start again afterwards.
struct InstallStep {
  std::filesystem::path folder;
  std::filesystem::path package;
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
};

// Starts the install step and ends this process. The real one spawns a
// detached shell that waits until this process has exited, runs
// "pkexec apt-get install -y <package>", removes the folder and starts the
// program again with its arguments. Tests record the step instead.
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

// Writes `package` into a fresh private folder (mkdtemp, 0700) under
// `temp_root` as a new file (O_EXCL, 0600); gives its path, or errno with
// nothing left behind.
std::expected<std::filesystem::path, int> write_private_package(const std::filesystem::path& temp_root,
                                                                std::span<const std::uint8_t> package);

}  // namespace keldra
