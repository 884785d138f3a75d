#include "update/process.h"

namespace keldra {

std::vector<char*> exec_args(std::vector<std::string>& strings) {
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace keldra
