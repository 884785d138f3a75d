#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace keldra {

// The whole environment of the system programs the updater runs: a fixed
// PATH for the helpers they start themselves, nothing inherited from ours.
inline constexpr std::string_view kSystemEnvironment = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// The argument vector exec wants: pointers into `strings`, then null.
std::vector<char*> exec_args(std::vector<std::string>& strings);

// Runs `argv` (argv[0] an absolute path, no shell) with kSystemEnvironment
// alone and no input, and gives what it wrote to its standard output; errno
// when it cannot be started, EIO when it does not exit with status 0, EFBIG
// when it writes more than `max_output` bytes.
std::expected<std::string, int> run_system_program(std::vector<std::string> argv, std::size_t max_output);

}  // namespace keldra
