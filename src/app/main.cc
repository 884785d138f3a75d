// The desktop program is wired here once the shell exists; until then the
// executable runs the native messaging relay when a browser starts it and
// otherwise only reports its version.
#include <cstdio>

#include "pipe/relay.h"

int main(int argc, char** argv) {
  // Decided before anything else runs: a relay must write nothing but frames.
  if (keldra::native_host_relay(argc, argv)) return 0;
  std::puts("keldra 0.58.57");
  return 0;
}
