// A device's sync blob as found in the shared folder.
#include "fuzz_support.h"
#include "vault/sync_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  const auto bytes = fuzz::input(data, size);
  if (auto blob = parse_sync_blob(bytes)) {
    // A blob that reads writes back to one that reads the same.
    auto written = write_sync_blob(*blob);
    fuzz::check(written.has_value(), "parsed blob does not write");
    auto again = parse_sync_blob(as_bytes(*written));
    fuzz::check(again && again->device == blob->device && again->nonce == blob->nonce && again->ct == blob->ct,
                "written blob reads differently");
  } else {
    (void)blob.error().message();
  }
  auto opened = decode_sync_blob(fuzz::kSeedKey, bytes);
  if (opened) {
    // What a peer sent is merged and sealed into our own blob next.
    auto sealed = seal_sync_blob(fuzz::kSeedKey, "fuzz", *opened);
    fuzz::check(sealed.has_value(), "opened blob does not seal");
  }
  return 0;
}
