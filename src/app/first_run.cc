/*
 * Enables autostart only while the settings file lacks the initialized mark, then sets it; both
 * outcomes are ignored.
 */
#include "app/first_run.h"

#include "lib/settings.h"

namespace keldra {

void enable_autostart_on_first_run(AutostartService& autostart, const AppDirs& dirs) {
  auto settings = config_path(dirs);
  if (!settings) return;
  if (load_settings(*settings).autostart_initialized) return;
  (void)autostart.enable();
  (void)settings_mark_autostart_initialized(*settings);
}

}  // namespace keldra
