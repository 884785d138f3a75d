#pragma once

// Builds the application record on its own thread with an 8 MiB stack.

#include <expected>
#include <string>

#include "config/app_context.h"

namespace keldra {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextStartError {
  enum Kind { NoThread, BuildFailed } kind;
  std::string message;  // the line to print
};

std::expected<AppContext, ContextStartError> build_context_on_thread(AssetProvider assets);

}  // namespace keldra
