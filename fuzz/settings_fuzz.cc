// The settings file "config.json", which the user may edit by hand.
#include "fuzz_support.h"
#include "lib/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  auto config = keldra::parse_config(fuzz::input(data, size));
  if (!config) {
    fuzz::check(config.error().offset <= size, "error offset past the end");
    (void)config.error().message();
  }
  return 0;
}
