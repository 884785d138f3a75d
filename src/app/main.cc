#include "app/app_main.h"
#include "base/wipe.h"
#include "pipe/relay.h"

int main(int argc, char** argv) {
  // Both roles hold secrets in memory; a crash must not write them to disk.
  (void)keldra::disable_core_dumps();  // best effort: failing to set it stops nothing
  keldra::AppSeams seams;
  // Decided before anything else runs: a relay must write nothing but frames.
  seams.relay = [](int n, char** args) { return keldra::native_host_relay(n, args); };
  return keldra::app_main(argc, argv, seams);
}
