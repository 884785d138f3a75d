// The relay's standard input as a browser writes it: length-prefixed frames.
// Each frame read is forwarded to a bridge socket that nobody serves, so the
// relay answers every one with its "app closed" reply until the input ends
// or a length is refused.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "pipe/frame.h"
#include "pipe/relay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  static const int in = memfd_create("relay-in", 0);
  static const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  fuzz::check(in >= 0 && out >= 0, "relay files");
  fuzz::check(ftruncate(in, 0) == 0 && pwrite(in, data, size, 0) == static_cast<ssize_t>(size), "write input");
  fuzz::check(lseek(in, 0, SEEK_SET) == 0, "rewind input");
  run_relay(in, out, "com.keldra.bridge-fuzz-nobody", std::chrono::milliseconds(0));
  return 0;
}
