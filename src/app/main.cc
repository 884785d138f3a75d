// The desktop program and the native-messaging relay are wired here once the
// shell exists; until then the executable only reports its version.
#include <cstdio>

int main() {
  std::puts("keldra 0.58.57");
  return 0;
}
