#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "lib/backup_commands.h"

namespace keldra::test {

// Scripted dialog answers.
inline ChoosePath pick(std::filesystem::path p) {
  return [p] { return PathChoice(p); };
}
inline ChoosePath cancel() {
  return [] { return PathChoice(std::nullopt); };
}
inline ChoosePath not_a_path() {
  return [] { return PathChoice(std::unexpected(ChoiceError::NotAPath)); };
}
// For the paths that must fail before any dialog shows.
inline ChoosePath no_dialog() {
  return [] {
    ADD_FAILURE() << "no dialog may be shown here";
    return PathChoice(std::nullopt);
  };
}

template <class T>
std::optional<std::string> code_of(const CommandResult<T>& r) {
  return r ? std::nullopt : std::optional<std::string>(r.error());
}

}  // namespace keldra::test
