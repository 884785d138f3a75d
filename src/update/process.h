#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keldra {

// The whole environment of the system programs the updater runs: a fixed
// PATH for the helpers they start themselves, nothing inherited from ours.
inline constexpr std::string_view kSystemEnvironment = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// The argument vector exec wants: pointers into `strings`, then null.
std::vector<char*> exec_args(std::vector<std::string>& strings);

}  // namespace keldra
