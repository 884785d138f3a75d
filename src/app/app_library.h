#pragma once

// Where the executable and the desktop program meet. The executable holds
// the relay and the choice of role only; the desktop program, with GTK,
// WebKit and the rest, is a shared library that sits beside the executable
// and is loaded only when no browser started us, so that a relay starts
// without loading any of it.

namespace keldra {

inline constexpr char kAppLibraryName[] = "libkeldra-app.so";
inline constexpr char kAppEntryName[] = "keldra_app_entry";

// How a start that cannot go on ends, in both halves.
inline constexpr char kLaunchError[] = "erreur au lancement de Keldra";
inline constexpr int kLaunchFailureStatus = 101;

// Loads the library from the running executable's own folder and runs its
// entry; returns the exit status. A library that cannot be loaded is a
// message on standard error and kLaunchFailureStatus.
int run_app_library(int argc, char** argv);

}  // namespace keldra

// The library's one exported function: runs the desktop program on the
// calling (main) thread and returns the exit status.
extern "C" [[gnu::visibility("default")]] int keldra_app_entry(int argc, char** argv);
