/*
 * Runs the relay hook when set and falls back to run_app only if it is unset or returns false;
 * also scans every argument for "--startup".
 */
#include "app/app_main.h"

#include <cstring>

namespace keldra {

int app_main(int argc, char** argv, const AppSeams& seams) {
  if (seams.relay && seams.relay(argc, argv)) return 0;
  return run_app(argc, argv, seams);
}

bool has_startup_flag(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr && std::strcmp(argv[i], "--startup") == 0) return true;
  return false;
}

}  // namespace keldra
