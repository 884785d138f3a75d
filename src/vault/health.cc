/*
 * Implements the password health checks for weak, repeated and old passwords. The weak and
 * duplicate checks work on CheckCandidate copies that snapshot_for_checks takes under the vault
 * lock, so the caller can run them after the lock is released; each takes its candidates by value
 * and drops their passwords when done. The age check, old_entries, reads the vault data directly
 * and runs inside with_open through find_old.
 */
#include "vault/health.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/env.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

// A month is fixed at 30 days, i.e. 2,592,000 seconds.
constexpr std::int64_t kSecondsPerMonth = 30 * 86'400;

EntryRef ref_of(const CheckCandidate& c) { return EntryRef{c.id, c.name}; }

bool is_ascii_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::vector<CheckCandidate> check_candidates(const VaultData& data) {
  std::vector<CheckCandidate> out;
  out.reserve(data.entries.size());
  for (const Entry& e : data.entries) {
    if (!e.deleted) out.push_back(CheckCandidate{e.id, e.name, e.password});
  }
  return out;
}

bool is_weak_password(std::string_view password) {
  bool lower = false, upper = false, digit = false, other = false;
  std::size_t length = 0;
  for (unsigned char c : password) {
    // Example: "héllo123" has 9 bytes, but the second byte of é is a continuation, so length is 8;
    // the lead byte of é counts as `other`.
    if (is_continuation(c)) continue;  // one character per lead byte
    ++length;
    if (is_ascii_lower(c)) {
      lower = true;
    } else if (is_ascii_upper(c)) {
      upper = true;
    } else if (is_ascii_digit(c)) {
      digit = true;
    } else {
      other = true;
    }
  }
  if (length < 8) return true;
  const int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 32 : 0);
  // Example: "password" is 8 lowercase letters, log2(26) x 8 ≈ 37.6 < 40, so weak; "Password1" has
  // a pool of 62, log2(62) x 9 ≈ 53.6, so not weak.
  return std::log2(static_cast<double>(pool)) * static_cast<double>(length) < 40.0;
}

std::vector<EntryRef> weak_entries(std::vector<CheckCandidate> candidates) {
  std::vector<EntryRef> out;
  for (CheckCandidate& c : candidates) {
    // Empty passwords are never reported; each password is dropped right after its check, weak or
    // not.
    if (!c.password.empty() && is_weak_password(c.password.view())) out.push_back(ref_of(c));
    drop_secret_string(c.password);
  }
  return out;
}

std::vector<std::vector<EntryRef>> duplicate_groups(std::vector<CheckCandidate> candidates) {
  // Sorting positions by password brings equal ones together without copying
  // or hashing a secret; the stable sort keeps each run in snapshot order.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Entries with an empty password are left out, so they never form a group.
    if (!candidates[i].password.empty()) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a].password.view() < candidates[b].password.view();
  });

  // Each group is listed where its first member stands, so the answer does
  // not hint at how the passwords sort.
  std::vector<std::pair<std::size_t, std::vector<EntryRef>>> runs;
  for (std::size_t run = 0; run < order.size();) {
    std::size_t end = run + 1;
    while (end < order.size() && candidates[order[end]].password == candidates[order[run]].password.view()) ++end;
    if (end - run >= 2) {
      auto& [first, group] = runs.emplace_back(order[run], std::vector<EntryRef>{});
      for (std::size_t k = run; k < end; ++k) group.push_back(ref_of(candidates[order[k]]));
    }
    run = end;
  }
  // Runs are ordered by the snapshot position of their first member; runs start at distinct
  // positions, so the order is total.
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<EntryRef>> groups;
  groups.reserve(runs.size());
  for (auto& r : runs) groups.push_back(std::move(r.second));
  // Passwords are dropped only after grouping, since the runs compare them until then.
  for (CheckCandidate& c : candidates) drop_secret_string(c.password);
  return groups;
}

std::vector<EntryRef> old_entries(const VaultData& data, std::int64_t months, std::int64_t now) {
  std::vector<EntryRef> out;
  if (months <= 0) return out;
  std::int64_t limit = 0;
  // Saturating keeps a huge `months` from wrapping into a negative limit that would flag every
  // entry.
  if (__builtin_mul_overflow(months, kSecondsPerMonth, &limit)) limit = std::numeric_limits<std::int64_t>::max();
  for (const Entry& e : data.entries) {
    if (e.deleted || e.password.empty()) continue;
    // A password_modified of zero or less falls back to modified; e.g. months = 3 gives a limit of
    // 7,776,000 s, so an entry changed 91 days before now (7,862,400 s) is old, and one changed
    // exactly 90 days before is not, as the test is strictly greater.
    const std::int64_t time = e.password_modified > 0 ? e.password_modified : e.modified;
    if (time <= 0) continue;
    if (now - time > limit) out.push_back(EntryRef{e.id, e.name});
  }
  return out;
}

std::expected<std::vector<CheckCandidate>, VaultError> VaultState::snapshot_for_checks() {
  return with_open([](Unlocked& u) -> std::expected<std::vector<CheckCandidate>, VaultError> {
    // Only the copying happens under the lock; the checks that read the candidates run later,
    // outside it.
    return check_candidates(u.data);
  });
}

std::expected<std::vector<EntryRef>, VaultError> VaultState::find_old(std::int64_t months) {
  return with_open([&](Unlocked& u) -> std::expected<std::vector<EntryRef>, VaultError> {
    // The clock is read once per call, inside the lock.
    return old_entries(u.data, months, now_unix());
  });
}

}  // namespace keldra
