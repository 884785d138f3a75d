/*
 * Guards the pairing deadline: bridge_pair stores now plus the window length, and
 * take_pairing_window clears it for the first caller arriving before that time.
 */
#include "lib/bridge_pairing.h"

#include "base/env.h"

namespace keldra {

bool take_pairing_window(Pairing& pairing) {
  auto guard = pairing.deadline_.lock();
  if (guard.poisoned() || !guard.has_value()) return false;
  if (now_monotonic_ms() >= *guard) return false;
  guard.slot().reset();
  return true;
}

std::expected<void, std::string> bridge_pair(Pairing& pairing) {
  auto guard = pairing.deadline_.lock();
  if (guard.poisoned()) return std::unexpected(std::string("e.internal"));
  guard.slot() = now_monotonic_ms() + kPairingWindowMs;
  return {};
}

}  // namespace keldra
