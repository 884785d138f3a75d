#pragma once

// Start at login turned on once, at the first start of the program.

#include "lib/app_dirs.h"
#include "lib/services.h"

namespace keldra {

// Unless the settings file records that start at login was set up, enables
// it (a failure is dropped) and records that it was set up, so that a user
// who turns it off later keeps it off. Nothing when the application data
// folder cannot be resolved.
void enable_autostart_on_first_run(AutostartService& autostart, const AppDirs& dirs);

}  // namespace keldra
