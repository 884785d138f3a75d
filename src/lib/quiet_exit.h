#pragma once

#include <expected>

#include "update/install.h"
#include "vault/vault_state.h"

namespace keldra {

// The launcher the install command hands the updater: the install step
// starts as `inner` starts it, but the process ends only once no save of a
// store file is under way, so that an update never cuts one short. The
// vault's, the settings' and the authenticator's locks are taken first, in
// the order their operations take them, and held to the end.
class QuietExitLauncher : public UpdateLauncher {
 public:
  QuietExitLauncher(UpdateLauncher& inner, VaultState& vault) : inner_(inner), vault_(vault) {}

  std::expected<void, int> start(const InstallStep& step) override { return inner_.start(step); }
  void exit_process() override;

 private:
  UpdateLauncher& inner_;
  VaultState& vault_;
};

}  // namespace keldra
