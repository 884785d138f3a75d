#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "vault/health.h"

namespace keldra {

// Where the breached-password range API is and how it is trusted. Tests
// point it at a local server with a certificate of their own.
struct RangeApi {
  std::string base_url = "https://api.pwnedpasswords.com";
  // Empty: the system's root certificates. Else only the certificates of
  // this PEM file are trusted.
  std::filesystem::path ca_file;
  // For the whole exchange, connecting to the last body byte.
  std::int64_t timeout_ms = 10'000;
};

// Only this much of an answer is read.
inline constexpr std::size_t kRangeBodyLimit = 10u * 1024 * 1024;

enum class PwnedError : std::uint8_t {
  Failed,      // no answer: connection, TLS, time limit before the head, or any status but 200
  Unreadable,  // the 200 body was too long, broke off, or ran out of time
};

// "e.hibpFailed", "e.hibpUnreadable".
std::string pwned_error_code(PwnedError e);

// SHA-1 of the password as 40 upper-case hex digits.
SecretString password_hash_text(std::string_view password);

// The count on the first line of a range answer whose part before its first
// colon is `suffix` (35 hex digits, any letter case); 0 when no line matches
// or the count is not a signed decimal within int64.
std::int64_t count_in_range_body(std::string_view body, std::string_view suffix);

// How often the password occurs in the breach collection. Only the first
// five hex digits of its SHA-1 leave the machine; the request asks for
// padding, whose rows carry the count 0. One HTTPS GET per call, no cache,
// https-only redirects.
std::expected<std::int64_t, PwnedError> pwned_count(std::string_view password, const RangeApi& api = {});

// Looks up every candidate with a non-empty password, one request after the
// other; the first failure ends it and nothing gathered is kept. Each
// candidate is dropped once looked up, the rest when it ends early.
std::expected<std::vector<PwnedEntry>, PwnedError> pwned_entries(std::vector<CheckCandidate> candidates,
                                                                 const RangeApi& api = {});

}  // namespace keldra
