#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/guarded.h"

namespace keldra {

// How long a pairing window opened from the page stays open.
inline constexpr std::int64_t kPairingWindowMs = 60'000;

// The pairing window: the deadline of the last window opened, on the
// monotonic clock (now_monotonic_ms), empty once a browser took it. A
// deadline in the past may stay; it counts as closed. Memory only.
struct Pairing {
  Guarded<std::int64_t> deadline_;
};

// Consumes an open window: true for exactly one caller strictly before the
// deadline. An expired deadline is left as it is; a poisoned lock admits
// nobody.
bool take_pairing_window(Pairing& pairing);

// Opens the window for kPairingWindowMs from now, restarting one that is
// open. Fails with "e.internal" only on a poisoned lock, changing nothing.
std::expected<void, std::string> bridge_pair(Pairing& pairing);

}  // namespace keldra
