/*
 * Turns stored entries into the rows the page sees: listing rows without secrets, and code rows
 * all computed at one instant. It also writes both kinds of row as JSON.
 */
#include "totp/entry.h"

#include "totp/code.h"

namespace keldra {

std::vector<TotpListItem> totp_list_rows(const std::vector<TotpEntry>& entries) {
  std::vector<TotpListItem> rows;
  rows.reserve(entries.size());
  for (const TotpEntry& e : entries) rows.push_back({e.id, e.label, e.issuer});
  return rows;
}

std::vector<TotpCode> totp_code_rows(const std::vector<TotpEntry>& entries, std::uint64_t now) {
  std::vector<TotpCode> rows;
  rows.reserve(entries.size());
  for (const TotpEntry& e : entries) {
    // Clamped first, so the modulus below never divides by zero and the row reports the step
    // actually used.
    const std::uint32_t p = clamp_period(e.period);
    const std::uint32_t d = clamp_digits(e.digits);
    std::optional<std::string> code = totp_code(e.secret.view(), d, p, now);
    // At now = 59 with p = 30, 59 % 30 = 29 leaves 1 second; exactly at a step boundary the full
    // period remains.
    const auto remaining = static_cast<std::uint32_t>(p - now % p);
    // A failed code becomes one dash per digit, e.g. "------" for 6 digits.
    rows.push_back({e.id, code ? std::move(*code) : std::string(d, '-'), remaining, p});
  }
  return rows;
}

void write_totp_list_item(json::Writer& w, const TotpListItem& item) {
  w.begin_object();
  w.member("id", item.id);
  w.member("label", item.label);
  w.member("issuer", item.issuer);
  w.end_object();
}

void write_totp_code(json::Writer& w, const TotpCode& code) {
  w.begin_object();
  w.member("id", code.id);
  w.member("code", code.code);
  w.member("remaining", code.remaining);
  w.member("period", code.period);
  w.end_object();
}

}  // namespace keldra
