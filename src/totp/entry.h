#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/secret.h"
#include "json/writer.h"

namespace keldra {

// One authenticator entry. The secret is the normalised Base32 text, decoded
// anew for every code.
struct TotpEntry {
  std::string id;
  std::string label;
  std::string issuer;
  SecretString secret;
  std::uint32_t digits = 6;
  std::uint32_t period = 30;
};

// An entry as the page sends it to be added.
struct TotpInput {
  std::string label;
  std::string issuer;
  SecretString secret;
  std::uint32_t digits = 0;
  std::uint32_t period = 0;
};

// An entry as listed, without its secret.
struct TotpListItem {
  std::string id;
  std::string label;
  std::string issuer;

  friend bool operator==(const TotpListItem&, const TotpListItem&) = default;
};

// An entry's current code and the seconds left in its time step.
struct TotpCode {
  std::string id;
  std::string code;
  std::uint32_t remaining = 0;  // 1 to period
  std::uint32_t period = 0;     // the step actually used

  friend bool operator==(const TotpCode&, const TotpCode&) = default;
};

std::vector<TotpListItem> totp_list_rows(const std::vector<TotpEntry>& entries);

// The codes of all entries at `now`, with digits and period clamped. A
// secret that does not decode shows as dashes, one per digit, so one bad
// entry does not hide the others.
std::vector<TotpCode> totp_code_rows(const std::vector<TotpEntry>& entries, std::uint64_t now);

// Their JSON objects, keys in field order: {"id","label","issuer"} and
// {"id","code","remaining","period"}.
void write_totp_list_item(json::Writer& w, const TotpListItem& item);
void write_totp_code(json::Writer& w, const TotpCode& code);

}  // namespace keldra
