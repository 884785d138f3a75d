#include "app/app_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace keldra {
namespace {

int launch_failure(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kLaunchError, why.c_str());
  return kLaunchFailureStatus;
}

}  // namespace

int run_app_library(int argc, char** argv) {
  // The library's place follows from the executable's own file, never from
  // a search path that the environment could steer.
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return launch_failure("cannot find the program's own file");
  const std::filesystem::path library = exe.parent_path() / kAppLibraryName;

  // Global, as if linked: the toolkits' own plugins may expect their
  // libraries in the global scope. The library exports only its entry.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return launch_failure(why != nullptr ? why : library.string());
  }
  auto* entry = reinterpret_cast<decltype(&keldra_app_entry)>(::dlsym(handle, kAppEntryName));
  if (entry == nullptr) return launch_failure(library.string() + ": no " + kAppEntryName);
  // Never unloaded: the desktop program's threads run until the process ends.
  return entry(argc, argv);
}

}  // namespace keldra
