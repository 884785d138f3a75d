/*
 * Test helpers that model a device as its own temporary data folder holding a vault and a settings
 * file, and that drive the sync commands through a folder dialog with one scripted answer.
 * Device::create and add call the vault commands on the device's shared state. enable and join
 * build a fresh ScriptedDialogs for each call, so each call sees only its own answer. code_of
 * reduces a command result to its error text or nullopt, and NoDataHome is an AppDirs that reports
 * no data home.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/services.h"
#include "lib/settings.h"
#include "lib/sync_commands.h"
#include "lib/vault_commands.h"
#include "support/test_support.h"
#include "unit/vault/state_support.h"

namespace keldra::test {

using PathAnswer = std::expected<std::optional<std::filesystem::path>, ServiceError>;

// A folder dialog that gives one scripted answer and counts the times it
// was opened; `during` runs while it is open.
class ScriptedDialogs : public DialogService {
 public:
  // The answer is kept for the dialog's whole life and is never consumed.
  explicit ScriptedDialogs(PathAnswer answer) : answer_(std::move(answer)) {}
  // Counts the opening first and then runs `during`, so a hook can see its own opening in `asked`.
  // It returns a copy of the answer, so every opening gives the same result.
  PathAnswer pick_folder() override {
    ++asked;
    if (during) during();
    return answer_;
  }
  // Only folder picks are scripted; file dialogs always fail with Unavailable.
  PathAnswer open_file(const FileFilter&) override { return std::unexpected(ServiceError::Unavailable); }
  PathAnswer save_file(const FileFilter&, std::string_view) override {
    return std::unexpected(ServiceError::Unavailable);
  }
  int asked = 0;
  std::function<void()> during;

 private:
  PathAnswer answer_;
};

// One device: its own application data folder, vault and settings.
struct Device {
  TempDir home;
  // The members are initialised in declaration order, so `home` exists before `dirs`, `app` and
  // the paths built from it.
  FixedAppDirs dirs{home.path()};
  std::filesystem::path app = home / "com.dalbek.keldra";
  std::filesystem::path vault = app / "vault.keldra";
  std::filesystem::path settings = app / "config.json";
  VaultState state;

  // ASSERT_TRUE only returns from this helper on failure, so the calling test keeps running unless
  // it checks for fatal failures itself.
  void create(std::string_view password = kMaster, std::string_view level = "normal") {
    ASSERT_TRUE(create_vault(dirs, state, SecretString(password), std::string(level), false).has_value());
  }
  // A failed add is recorded as a test failure and gives an empty id, so the caller can go on.
  std::string add(std::string_view name) {
    auto id = add_entry(dirs, state, entry_input(name));
    EXPECT_TRUE(id.has_value());
    return id.value_or(std::string());
  }
  // Reads the settings file from disk on each call, so it reflects what the last command saved.
  Config config() const { return load_settings(settings); }

  // The sync commands with the dialog answering `picked`.
  CommandResult<std::string> enable(PathAnswer picked) {
    ScriptedDialogs dialogs(std::move(picked));
    return sync_enable(dirs, state, dialogs);
  }
  CommandResult<bool> join(PathAnswer picked, std::string_view password = kMaster) {
    ScriptedDialogs dialogs(std::move(picked));
    return sync_join(dirs, state, SecretString(password), dialogs);
  }
};

template <class T>
std::optional<std::string> code_of(const CommandResult<T>& r) {
  // Gives nullopt on success; otherwise the error text, which tests compare with codes such as
  // "e.locked".
  return r ? std::nullopt : std::optional<std::string>(r.error());
}

class NoDataHome : public AppDirs {
 public:
  std::optional<std::filesystem::path> data_home() const override { return std::nullopt; }
};

}  // namespace keldra::test
