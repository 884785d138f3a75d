#pragma once

#include <optional>
#include <string>

#include "support/test_support.h"
#include "update/install.h"

namespace keldra::test {

// Records the install step (and a copy of the package written for it)
// instead of starting it, and the request to end the process.
class RecordingLauncher : public UpdateLauncher {
 public:
  std::optional<InstallStep> step;
  std::string package_bytes;
  bool exited = false;
  int fail_with = 0;  // errno to answer start() with, 0 = start

  std::expected<void, int> start(const InstallStep& s) override {
    if (fail_with != 0) return std::unexpected(fail_with);
    step = s;
    package_bytes = read_file(s.package);
    return {};
  }
  void exit_process() override { exited = true; }
};

}  // namespace keldra::test
