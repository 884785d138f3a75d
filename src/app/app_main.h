#pragma once

// The desktop program's entry, built into libkeldra-app.so (whose exported
// entry calls run_app) and into programs that host it directly.

#include <filesystem>
#include <functional>

#include "lib/services.h"

namespace keldra {

// What main hands in. Unset hooks are skipped.
struct AppSeams {
  // native_host_relay: true when an argument chose the relay and it ran to
  // its end; the process then exits 0 without any window.
  std::function<bool(int argc, char** argv)> relay;
  // Wraps the command layer's handler before the page gets it (the start-up
  // benchmark watches the first answer through it).
  std::function<CommandHandler(CommandHandler)> observe_dispatcher;
};

// Relay first, else run_app, in one process. Returns the exit status. The
// executable's own main makes the same choice before it loads the library.
int app_main(int argc, char** argv, const AppSeams& seams = {});

// Builds and runs the desktop program on the calling (main) thread until the
// tray's quit item; a second launch hands over to the first and returns 0.
int run_app(int argc, char** argv, const AppSeams& seams);

// True when one argument, the program path included, is exactly "--startup".
bool has_startup_flag(int argc, char** argv);

}  // namespace keldra
