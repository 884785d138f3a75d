#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace keldra {

inline constexpr std::string_view kAppIdentifier = "com.dalbek.keldra";

// Locates the per-user folders the program keeps its files in. The default
// follows the XDG base directories; tests hand in a folder of their own.
class AppDirs {
 public:
  virtual ~AppDirs() = default;
  // $XDG_DATA_HOME when it is an absolute path, else ~/.local/share;
  // nothing when no home folder is known.
  virtual std::optional<std::filesystem::path> data_home() const;
};

// A fixed data folder, for tests and tools.
class FixedAppDirs : public AppDirs {
 public:
  explicit FixedAppDirs(std::filesystem::path data_home) : data_home_(std::move(data_home)) {}
  std::optional<std::filesystem::path> data_home() const override { return data_home_; }

 private:
  std::filesystem::path data_home_;
};

// The application data folder, data_home()/com.dalbek.keldra. It is created
// 0700 when missing; a failure there is left to the first write to report.
std::optional<std::filesystem::path> app_data_dir(const AppDirs& dirs);

}  // namespace keldra
