// derive_key at the three level costs against the primitives it wraps: a
// bare crypto_pwhash call (target: ratio <= 1.05) and libargon2 (the fast
// path should take about half its time).
//
// Each round derives once with each of the three, in an order that rotates
// from round to round, and gives one ratio per pair; the median of the
// rounds is the figure, with the fastest and slowest round beside it.
#include <argon2.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "keywrap/kdf.h"
#include "measure.h"

namespace {

using keldra::KdfParams;
using keldra::bench::Ratios;

struct Level {
  const char* name;
  KdfParams cost;
  int rounds;
};
// The cheap cost is the noisiest, so it gets the most rounds; the whole run
// stays around a minute and a half.
constexpr Level kLevels[] = {
    {"64MiB/3", {65536, 3, 1}, 9},
    {"256MiB/4", {262144, 4, 1}, 5},
    {"512MiB/5", {524288, 5, 1}, 5},
};

const std::string kPassword = "correct horse battery staple";
constexpr std::uint8_t kSalt[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

void run_derive_key(const KdfParams& cost) {
  auto key = keldra::derive_key(keldra::as_bytes(kPassword), kSalt, cost);
  keldra::bench::check(key.has_value(), "derive_key");
}

void run_crypto_pwhash(const KdfParams& cost) {
  unsigned char out[32];
  keldra::bench::check(crypto_pwhash(out, sizeof out, kPassword.data(), kPassword.size(), kSalt, cost.iterations,
                                     std::size_t{cost.mem_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13) == 0,
                       "crypto_pwhash");
  sodium_memzero(out, sizeof out);
}

void run_libargon2(const KdfParams& cost) {
  unsigned char out[32];
  keldra::bench::check(argon2id_hash_raw(cost.iterations, cost.mem_kib, cost.parallelism, kPassword.data(),
                                         kPassword.size(), kSalt, sizeof kSalt, out, sizeof out) == ARGON2_OK,
                       "argon2id_hash_raw");
  sodium_memzero(out, sizeof out);
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  std::printf("derive_key against its primitives, paired rounds in rotating order\n");
  for (const Level& level : kLevels) {
    const std::array<std::function<void()>, 3> runs = {
        [&] { run_derive_key(level.cost); },
        [&] { run_crypto_pwhash(level.cost); },
        [&] { run_libargon2(level.cost); },
    };
    Ratios over_sodium, over_argon2;
    for (int round = 0; round < level.rounds; ++round) {
      std::array<double, 3> ms{};
      for (int k = 0; k < 3; ++k) {
        const int which = (round + k) % 3;
        ms[which] = keldra::bench::time_ms(runs[which]);
      }
      over_sodium.add(ms[0], ms[1]);
      over_argon2.add(ms[0], ms[2]);
    }
    const std::string label = std::string(level.name) + " derive_key / ";
    over_sodium.print((label + "crypto_pwhash").c_str(), "<= 1.05x");
    over_argon2.print((label + "libargon2").c_str(), "about 0.5x");
  }
  return 0;
}
