#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "lib/app_dirs.h"
#include "lib/bridge_pairing.h"
#include "lib/native_host.h"
#include "lib/services.h"
#include "totp/record.h"
#include "update/updater.h"
#include "vault/vault_state.h"

namespace keldra {

struct Bridge;
class WorkerPool;

// The shared states the commands work on, created before the page's first
// call and living as long as the application.
struct ManagedStates {
  VaultState* vault = nullptr;
  TotpState* totp = nullptr;
  Pairing* pairing = nullptr;
  Bridge* bridge = nullptr;
  TrayService* labels = nullptr;  // the tray's two menu items
};

// The application handle every command may be given: where its files are,
// the desktop services, the shared states and the pool the commands run on.
struct AppHandle {
  // Where the per-user folders are; the commands resolve the application
  // data folder and the vault path through it on every call.
  const AppDirs* dirs = nullptr;
  Services services;
  ManagedStates states;
  UpdaterSettings updater;
  HostPlaces host;
  WorkerPool* pool = nullptr;
};

// The page's pending call: it takes exactly one answer. A responder dropped
// unanswered (a body that threw, a task that never ran) answers "e.internal",
// so the page never waits forever.
class Responder {
 public:
  Responder() = default;
  explicit Responder(CommandReply reply) : reply_(std::move(reply)) {}
  Responder(Responder&& other) noexcept : reply_(std::move(other.reply_)) { other.reply_ = nullptr; }
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // The call resolves with this JSON text.
  void resolve(SecretString json);
  // The call is rejected with this text (an error code or a descriptive text).
  void reject(std::string_view text);
  // Lets go without answering: the caller answers by other means.
  void release() noexcept { reply_ = nullptr; }

  bool pending() const noexcept { return static_cast<bool>(reply_); }

 private:
  void send(bool ok, SecretString payload) noexcept;
  CommandReply reply_;
};

// The arguments of a call: the JSON text of the page's argument object, or
// a raw byte payload. An empty JSON text is a call without arguments.
struct CommandArgs {
  enum class Form : std::uint8_t { Json, Bytes };
  Form form = Form::Json;
  SecretString data;

  static CommandArgs json(std::string_view text) { return {Form::Json, SecretString(text)}; }
  static CommandArgs json(SecretString text) { return {Form::Json, std::move(text)}; }
  static CommandArgs bytes(SecretString raw) { return {Form::Bytes, std::move(raw)}; }
};

// One command call of the page, as the shell hands it over.
struct CommandRequest {
  std::string name;               // exactly as the page sent it
  CommandArgs args;
  AppHandle* app = nullptr;       // the application, with its shared states
  WindowService* window = nullptr;  // the calling window
  Responder responder;
};

// "Command <name> not found": the shell's answer to a name no command bears.
std::string command_not_found_text(std::string_view name);

}  // namespace keldra
