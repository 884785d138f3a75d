#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keywrap/wrap.h"
#include "support/test_support.h"
#include "totp/entry.h"
#include "totp/record.h"

namespace keldra::test {

// Base32 of "12345678901234567890", the RFC 6238 SHA-1 key.
inline constexpr std::string_view kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// A cost the keywrap layer accepts that keeps tests fast.
inline constexpr KdfParams kCheapCost{8, 1, 1};

inline TotpEntry make_entry(std::string id, std::string_view secret = kRfcKey, std::uint32_t digits = 6,
                            std::uint32_t period = 30) {
  std::string label = "label " + id;
  std::string issuer = "issuer " + id;
  return TotpEntry{std::move(id), std::move(label), std::move(issuer), SecretString(secret), digits, period};
}

// The failure of a result, if it failed.
template <class T, class E>
std::optional<E> error_of(const std::expected<T, E>& r) {
  return r ? std::nullopt : std::optional<E>(r.error());
}

// An open store with a random data key, its password wrap at kCheapCost.
TotpUnlocked make_store(std::string_view password, std::vector<TotpEntry> entries = {});

// The text of a file, split at "\n".
std::vector<std::string> lines_of(const std::string& text);

}  // namespace keldra::test
