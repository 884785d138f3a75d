#include "app/app_main.h"
#include "pipe/relay.h"

int main(int argc, char** argv) {
  keldra::AppSeams seams;
  // Decided before anything else runs: a relay must write nothing but frames.
  seams.relay = [](int n, char** args) { return keldra::native_host_relay(n, args); };
  return keldra::app_main(argc, argv, seams);
}
