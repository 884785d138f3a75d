#pragma once

#include <string_view>

#include "lib/commands.h"

namespace keldra {

using CommandHandlerFn = void (*)(CommandRequest& request);

// Where a command's handler runs. Inline is kept to reads of state held in
// memory that take no lock a long command can hold and do no I/O: they run
// on the caller's thread, which is spared the hand-off to a worker and back.
enum class Runs : bool { OnPool, Inline };

struct CommandEntry {
  std::string_view name;
  CommandHandlerFn handler;
  Runs runs = Runs::OnPool;
};

// The command that bears exactly this name (byte for byte, whole name), or
// nullptr. Allocates and copies nothing.
const CommandEntry* find_command(std::string_view name) noexcept;

// Starts the handler of the named command as one task on the application's
// worker pool (an inline command answers before this returns) and returns
// true; the handler alone answers. False
// when no command bears the name: the request is released unanswered and
// the caller rejects the call with command_not_found_text.
bool dispatch_command(CommandRequest request);

// The dispatcher as the page host calls it: an unknown name is rejected
// with "Command <name> not found". Returns without waiting for the command.
CommandHandler command_handler(AppHandle& app);

}  // namespace keldra
