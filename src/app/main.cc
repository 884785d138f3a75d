// The desktop program is wired here once the shell exists; until then the
// executable runs the native messaging relay when a browser starts it and
// otherwise only reports its version.
#include <cstdio>

#include "base/wipe.h"
#include "pipe/relay.h"

int main(int argc, char** argv) {
  // Both roles hold secrets in memory; a crash must not write them to disk.
  (void)keldra::disable_core_dumps();  // best effort: failing to set it stops nothing
  // Decided before anything else runs: a relay must write nothing but frames.
  if (keldra::native_host_relay(argc, argv)) return 0;
  std::puts("keldra 0.58.57");
  return 0;
}
