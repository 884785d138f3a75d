#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/scripted_dialogs.h"
#include "lib/app_dirs.h"
#include "lib/commands.h"
#include "lib/dispatch.h"
#include "lib/services.h"
#include "lib/worker_pool.h"
#include "pipe/server.h"
#include "support/test_support.h"
#include "totp/record.h"
#include "vault/vault_state.h"

namespace keldra::test {

// One answer of the command layer: resolved with JSON, or rejected with a text.
struct Answer {
  bool ok = false;
  std::string payload;
  friend bool operator==(const Answer&, const Answer&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << (a.ok ? "resolved " : "rejected ") << a.payload;
  }
};
inline Answer resolved(std::string json) { return {true, std::move(json)}; }
// The text of a JSON string answer without its quotes (no escapes expected).
inline std::string unquoted(const Answer& a) {
  return a.payload.size() >= 2 ? a.payload.substr(1, a.payload.size() - 2) : std::string();
}
inline Answer rejected(std::string text) { return {false, std::move(text)}; }

// Records what the commands asked of the desktop services, and answers as
// told.
class RecordingServices : public ClipboardService, public AutostartService, public TrayService, public WindowService {
 public:
  std::mutex mu;
  std::vector<std::string> log;
  std::optional<std::string> clipboard;
  bool autostart = false;
  bool fail = false;  // every call that can fail does

  void note(std::string line) {
    std::lock_guard l(mu);
    log.push_back(std::move(line));
  }
  std::expected<void, ServiceError> result() {
    if (fail) return std::unexpected(ServiceError::Failed);
    return {};
  }

  std::expected<void, ServiceError> write_text(std::string_view text, bool secret) override {
    note(std::string(secret ? "copy secret " : "copy ") + std::string(text));
    if (fail) return result();
    clipboard = std::string(text);
    return {};
  }
  std::expected<void, ServiceError> clear() override {
    note("clear");
    if (fail) return result();
    clipboard = "";
    return {};
  }
  void schedule_clear() override { note("schedule clear"); }
  std::expected<bool, ServiceError> is_enabled() override {
    note("autostart?");
    if (fail) return std::unexpected(ServiceError::Failed);
    return autostart;
  }
  std::expected<void, ServiceError> enable() override {
    note("autostart on");
    if (fail) return result();
    autostart = true;
    return {};
  }
  std::expected<void, ServiceError> disable() override {
    note("autostart off");
    if (fail) return result();
    autostart = false;
    return {};
  }
  void set_labels(std::string_view show, std::string_view quit) override {
    note("labels " + std::string(show) + "|" + std::string(quit));
  }
  std::expected<void, ServiceError> set_level_icon(std::string_view level, std::string_view theme) override {
    note("icon " + std::string(level) + "|" + std::string(theme));
    return result();
  }
  void show() override { note("show"); }
};

// The command layer over real states in a temp folder, with recording
// services.
class CommandHarness {
 public:
  CommandHarness() { wire(); }
  // Over the user folders of `shared_home` (another harness's, say, as a
  // restart of the program finds them).
  explicit CommandHarness(std::filesystem::path shared_home) : home(std::move(shared_home)) { wire(); }

  void wire() {
    app.dirs = &dirs;
    app.services = Services{&services, &services, &dialogs, &services, &services, data};
    app.states.vault = &vault;
    app.states.totp = &totp;
    app.states.pairing = &pairing;
    app.states.bridge = &bridge;
    app.states.labels = &services;
    app.host = HostPlaces{[] { return std::optional<std::filesystem::path>("/opt/keldra/keldra"); },
                          [this] { return std::optional<std::filesystem::path>(data); }};
    app.pool = &pool;
  }

  // Dispatches one call and waits for its answer.
  Answer call(std::string name, std::string_view args = "{}") {
    auto done = std::make_shared<std::promise<Answer>>();
    auto answer = done->get_future();
    CommandRequest request{std::move(name), CommandArgs::json(args), &app, &services,
                           Responder([done](bool ok, SecretString payload) {
                             done->set_value({ok, std::string(payload.view())});
                           })};
    const std::string sent = request.name;
    if (!dispatch_command(std::move(request))) return rejected(command_not_found_text(sent));
    return answer.get();
  }

  TempDir dir;
  std::filesystem::path home = dir.path();
  FixedAppDirs dirs{home / "share"};
  std::filesystem::path data = home / "share" / "com.dalbek.keldra";
  RecordingServices services;
  ScriptedDialogs dialogs;
  VaultState vault;
  TotpState totp;
  Pairing pairing;
  Bridge bridge;
  AppHandle app;
  WorkerPool pool{4};  // last: its threads stop before anything they use goes
};

}  // namespace keldra::test

#include <regex>
#include <span>

#include <gtest/gtest.h>

namespace keldra::test {

// One call and its expected answer. A `want` that begins with "~" is a
// regular expression the whole payload must match.
struct Step {
  std::string command;
  std::string args;
  bool ok;
  std::string want;
};

inline void run_steps(CommandHarness& h, std::span<const Step> steps) {
  for (const Step& s : steps) {
    const Answer got = h.call(s.command, s.args);
    const std::string where = s.command + " " + s.args;
    EXPECT_EQ(got.ok, s.ok) << where << " -> " << got;
    if (!s.want.empty() && s.want[0] == '~') {
      EXPECT_TRUE(std::regex_match(got.payload, std::regex(s.want.substr(1)))) << where << " -> " << got;
    } else {
      EXPECT_EQ(got.payload, s.want) << where;
    }
  }
}

}  // namespace keldra::test
