#pragma once

#include <span>
#include <string>
#include <vector>

namespace keldra {

// The group list in a new order: the names the order gives that are current
// groups, each once, then the current groups it left out, in their order.
// Names that are no group are dropped.
std::vector<std::string> reorder_group_list(std::vector<std::string> groups, std::span<const std::string> order);

}  // namespace keldra
