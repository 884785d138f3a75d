#pragma once

// File and folder dialogs answered from a queue that a test fills: a path,
// or nothing for a cancelled dialog. A dialog with nothing queued fails, so
// a dialog the test did not expect shows. Each dialog shown is noted.

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/services.h"

namespace keldra::test {

class ScriptedDialogs : public DialogService {
 public:
  void queue(std::optional<std::filesystem::path> answer) {
    std::lock_guard l(mu_);
    answers_.push_back(std::move(answer));
  }
  // "folder", "open CSV csv", "save Keldra keldra keldra-backup.keldra"…
  std::vector<std::string> shown() {
    std::lock_guard l(mu_);
    return shown_;
  }
  std::size_t pending() {
    std::lock_guard l(mu_);
    return answers_.size();
  }

  std::expected<std::optional<std::filesystem::path>, ServiceError> pick_folder() override { return next("folder"); }
  std::expected<std::optional<std::filesystem::path>, ServiceError> open_file(const FileFilter& filter) override {
    return next("open " + describe(filter));
  }
  std::expected<std::optional<std::filesystem::path>, ServiceError> save_file(const FileFilter& filter,
                                                                              std::string_view suggested) override {
    return next("save " + describe(filter) + " " + std::string(suggested));
  }

 private:
  static std::string describe(const FileFilter& filter) {
    std::string out = filter.name;
    for (const std::string& e : filter.extensions) out += " " + e;
    return out;
  }
  std::expected<std::optional<std::filesystem::path>, ServiceError> next(std::string kind) {
    std::lock_guard l(mu_);
    shown_.push_back(std::move(kind));
    if (answers_.empty()) return std::unexpected(ServiceError::Unavailable);
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  std::mutex mu_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<std::string> shown_;
};

}  // namespace keldra::test
