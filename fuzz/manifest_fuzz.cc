// The release manifest the update address answers with.
#include <string_view>

#include "fuzz_support.h"
#include "update/manifest.h"
#include "update/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = parse_manifest(body);
  if (!manifest) return 0;
  (void)entry_for(*manifest, {"linux-x86_64", "linux"});
  // The version announced reads back from its canonical text as itself.
  auto again = parse_semver(to_string(manifest->version));
  fuzz::check(again && *again == manifest->version, "version does not read back from its text");
  return 0;
}
