#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/services.h"
#include "lib/vault_commands.h"

namespace keldra::test {

using DialogAnswer = std::expected<std::optional<std::filesystem::path>, ServiceError>;
inline const DialogAnswer kCancelled = std::nullopt;
inline const DialogAnswer kNotAPath = std::unexpected(ServiceError::Failed);

// Dialogs that answer as scripted and remember what they were asked.
class ScriptedDialogs : public DialogService {
 public:
  struct Shown {
    std::string kind;  // "folder", "open", "save"
    FileFilter filter;
    std::string suggested;
  };

  // The answer of the next dialog; `during` runs while it is open. A
  // dialog shown with no answer set fails the test.
  ScriptedDialogs& next(DialogAnswer answer, std::function<void()> during = {}) {
    answer_ = std::move(answer);
    during_ = std::move(during);
    return *this;
  }
  // For the paths that must fail before any dialog shows.
  ScriptedDialogs& none() {
    answer_.reset();
    return *this;
  }

  DialogAnswer pick_folder() override { return show({"folder", {}, ""}); }
  DialogAnswer open_file(const FileFilter& filter) override { return show({"open", filter, ""}); }
  DialogAnswer save_file(const FileFilter& filter, std::string_view suggested) override {
    return show({"save", filter, std::string(suggested)});
  }

  std::vector<Shown> shown;

 private:
  DialogAnswer show(Shown s) {
    shown.push_back(std::move(s));
    if (!answer_) {
      ADD_FAILURE() << "no dialog may be shown here";
      return kCancelled;
    }
    DialogAnswer a = std::move(*answer_);
    answer_.reset();
    if (during_) std::exchange(during_, nullptr)();
    return a;
  }

  std::optional<DialogAnswer> answer_;
  std::function<void()> during_;
};

template <class T>
std::optional<std::string> code_of(const CommandResult<T>& r) {
  return r ? std::nullopt : std::optional<std::string>(r.error());
}

}  // namespace keldra::test
