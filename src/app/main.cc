// The executable: the relay, or else the desktop program from its library.
#include "app/app_library.h"
#include "base/wipe.h"
#include "pipe/relay.h"

int main(int argc, char** argv) {
  // Both roles hold secrets in memory; a crash must not write them to disk.
  (void)keldra::disable_core_dumps();  // best effort: failing to set it stops nothing
  // Decided before anything else runs: a relay must write nothing but frames,
  // and starts without loading the desktop program.
  if (keldra::native_host_relay(argc, argv)) return 0;
  return keldra::run_app_library(argc, argv);
}
