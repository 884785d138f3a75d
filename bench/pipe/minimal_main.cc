// The yardstick for a relay's start: a C++ program of the same toolchain and
// flags that, like a relay given no message, reads its input to the end and
// exits.
#include <unistd.h>

#include <array>

int main() {
  std::array<char, 4096> buffer;
  while (::read(STDIN_FILENO, buffer.data(), buffer.size()) > 0) {
  }
  return 0;
}
