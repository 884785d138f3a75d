#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/env.h"

// Shared by the harnesses and the seed writer.
namespace keldra::fuzz {

// The data key the sealed seeds use, so that inputs which keep a seed's
// ciphertext reach the readers behind decryption.
inline constexpr std::array<std::uint8_t, 32> kSeedKey = {
    0x6b, 0x65, 0x6c, 0x64, 0x72, 0x61, 0x2d, 0x66, 0x75, 0x7a, 0x7a, 0x2d, 0x73, 0x65, 0x65, 0x64,
    0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x21,
};

// The update signing key of the seeds, made from this seed, its key id, and
// the package bytes the seed signatures sign.
inline constexpr std::array<std::uint8_t, 32> kSigningSeed = {
    0x73, 0x69, 0x67, 0x6e, 0x69, 0x6e, 0x67, 0x2d, 0x73, 0x65, 0x65, 0x64, 0x2d, 0x66, 0x6f, 0x72,
    0x2d, 0x66, 0x75, 0x7a, 0x7a, 0x69, 0x6e, 0x67, 0x2d, 0x6f, 0x6e, 0x6c, 0x79, 0x2e, 0x2e, 0x2e,
};
inline constexpr std::array<std::uint8_t, 8> kSigningKeyId = {1, 2, 3, 4, 5, 6, 7, 8};
inline constexpr std::string_view kSignedPackage = "keldra package bytes";

// A broken invariant is a finding: abort so libFuzzer keeps the input.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Hands out 1, 2, 3… so that ids, nonces and link secrets made under it are
// the same on every run.
class CountingRandom : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) noexcept override {
    for (auto& b : out) b = next_++;
    return true;
  }

 private:
  std::uint8_t next_ = 1;
};

inline std::span<const std::uint8_t> input(const std::uint8_t* data, std::size_t size) { return {data, size}; }

}  // namespace keldra::fuzz
