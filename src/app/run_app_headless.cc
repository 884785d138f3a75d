// A build without GTK has no desktop program.
#include <cstdio>

#include "app/app_main.h"

namespace keldra {

int run_app(int, char**, const AppSeams&) {
  std::fprintf(stderr, "erreur au lancement de Keldra: built without the desktop program\n");
  return 101;
}

}  // namespace keldra
