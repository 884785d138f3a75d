/*
 * Points the application handle at the layer's own states and pool, so those pointers stay valid
 * only while the layer exists.
 */
#include "lib/commands_layer.h"

namespace keldra {

CommandLayer::CommandLayer(const Services& services, const AppDirs& dirs) {
  app_.dirs = &dirs;
  app_.services = services;
  app_.states = ManagedStates{&vault_, &totp_, &pairing_, &bridge_, services.tray};
  app_.host = HostPlaces{current_executable, [&dirs] { return app_data_dir(dirs); }};
  app_.pool = &pool_;
}

}  // namespace keldra
