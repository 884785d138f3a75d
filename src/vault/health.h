#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "vault/records.h"

namespace keldra {

// A copy of one live entry, taken under the vault lock so that the slow
// checks run without it. The password wipes itself when dropped.
struct CheckCandidate {
  std::string id;
  SecretString name;
  SecretString password;
};

// An entry as the health checks report it.
struct EntryRef {
  std::string id;
  SecretString name;
};

// One result of the breached-password check of the whole vault: how often
// the password occurs in the breach collection, 0 when it does not.
struct PwnedEntry {
  std::string id;
  SecretString name;
  std::int64_t count = 0;
};

// Copies of every live entry (notes included), in stored order.
std::vector<CheckCandidate> check_candidates(const VaultData& data);

// Weak: fewer than 8 characters, or under 40 bits by log2(pool) x length,
// where the pool adds 26 for a-z, 26 for A-Z, 10 for digits and 32 for
// anything else that occurs. Length counts Unicode scalar values.
bool is_weak_password(std::string_view password);

// The candidates with a non-empty weak password, in order. Each candidate is
// dropped once looked at.
std::vector<EntryRef> weak_entries(std::vector<CheckCandidate> candidates);

// Groups of two or more candidates whose non-empty passwords are equal byte
// for byte; members keep the candidates' order and each group stands where
// its first member does.
std::vector<std::vector<EntryRef>> duplicate_groups(std::vector<CheckCandidate> candidates);

// Live entries with a password whose age (from password_modified, else
// modified; entries with neither are skipped) exceeds `months` x 30 days at
// `now`. Nothing for months <= 0; a limit beyond the int64 range saturates.
std::vector<EntryRef> old_entries(const VaultData& data, std::int64_t months, std::int64_t now);

}  // namespace keldra
