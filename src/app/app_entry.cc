#include "app/app_library.h"
#include "app/app_main.h"

extern "C" int keldra_app_entry(int argc, char** argv) {
  static const keldra::AppSeams seams;  // run_app keeps a pointer to it
  return keldra::run_app(argc, argv, seams);
}
