#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/file_stamp.h"
#include "base/guarded.h"
#include "base/secret.h"
#include "keywrap/kdf.h"
#include "keywrap/wrap.h"
#include "totp/entry.h"

namespace keldra {

// The unlocked authenticator store. Dropping it wipes the data key and every
// entry secret (both live in wiping buffers).
struct TotpUnlocked {
  WrappedKey pw_wrap;
  std::vector<TotpEntry> entries;
  std::optional<WrappedKey> rec_wrap;
  SecretBytes data_key;
  // Cost of pw_wrap only; recovery wraps use kTotpDefaultCost.
  std::uint32_t kdf_mem_kib = 0;
  std::uint32_t kdf_iterations = 0;
  std::uint32_t kdf_parallelism = 0;
  // The store file as the unlock read it or the last save left it; not stored.
  std::optional<KnownFile> file;

  KdfParams cost() const { return {kdf_mem_kib, kdf_iterations, kdf_parallelism}; }
};

// New stores and every recovery wrap: 64 MiB, 3 passes, one lane.
inline constexpr KdfParams kTotpDefaultCost{65536, 3, 1};

// The shared state: empty while the store is locked.
using TotpState = Guarded<TotpUnlocked>;

}  // namespace keldra
