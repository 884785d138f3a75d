#pragma once

#include "lib/app_dirs.h"
#include "lib/bridge_pairing.h"
#include "lib/commands.h"
#include "lib/dispatch.h"
#include "lib/services.h"
#include "lib/worker_pool.h"
#include "pipe/server.h"
#include "totp/record.h"
#include "vault/vault_state.h"

namespace keldra {

// The command layer of the running program: the shared states, created
// empty (the bridge's serving flag set), the worker pool the commands run
// on, and the application handle over the shell's services. The bridge
// server takes its vault state, pairing window and serving flag from here
// too. Lives as long as the application.
class CommandLayer {
 public:
  // `dirs` must outlive the layer.
  CommandLayer(const Services& services, const AppDirs& dirs);
  CommandLayer(const CommandLayer&) = delete;
  CommandLayer& operator=(const CommandLayer&) = delete;

  // dispatch_command as the page host calls it.
  CommandHandler handler() { return command_handler(app_); }

  AppHandle& app() noexcept { return app_; }
  VaultState& vault() noexcept { return vault_; }
  TotpState& totp() noexcept { return totp_; }
  Pairing& pairing() noexcept { return pairing_; }
  Bridge& bridge() noexcept { return bridge_; }

 private:
  VaultState vault_;
  TotpState totp_;
  Pairing pairing_;
  Bridge bridge_;
  AppHandle app_;
  WorkerPool pool_;  // last: its threads stop before what they use goes
};

}  // namespace keldra
