// Minisign signature and public-key files, as the updater receives them
// (plain, and as the Base64 of the whole file), checked against the seeds'
// key over the seeds' package bytes.
#include <sodium.h>

#include <algorithm>
#include <string_view>

#include "base/secret.h"
#include "fuzz_support.h"
#include "update/minisign.h"

namespace {

keldra::MinisignPublicKey seed_key() {
  keldra::fuzz::check(sodium_init() >= 0, "sodium_init");
  std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, keldra::fuzz::kSigningSeed.data());
  sodium_memzero(sk, sizeof sk);
  keldra::MinisignPublicKey key;
  key.key_id = keldra::fuzz::kSigningKeyId;
  std::copy_n(pk, key.key.size(), key.key.begin());
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  static const MinisignPublicKey key = seed_key();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_public_key(text);
  (void)decode_public_key(text);
  (void)decode_signature(text);
  if (auto sig = parse_signature(text)) {
    (void)verify_signature(key, *sig, as_bytes(fuzz::kSignedPackage));
  }
  return 0;
}
