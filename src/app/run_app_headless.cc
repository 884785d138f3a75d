// A build without GTK has no desktop program.
#include <cstdio>

#include "app/app_library.h"
#include "app/app_main.h"

namespace keldra {

int run_app(int, char**, const AppSeams&) {
  std::fprintf(stderr, "%s: built without the desktop program\n", kLaunchError);
  return kLaunchFailureStatus;
}

}  // namespace keldra
