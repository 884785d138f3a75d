/*
 * Ends the process inside the vault's while_idle callback, with the settings and authenticator
 * file locks held.
 */
#include "lib/quiet_exit.h"

#include <mutex>

#include "lib/settings.h"
#include "totp/file_lock.h"

namespace keldra {

void QuietExitLauncher::exit_process() {
  vault_.while_idle([&] {
    std::lock_guard settings(settings_lock());
    auto totp = TotpFileLock::hold_in_process();
    inner_.exit_process();
  });
}

}  // namespace keldra
