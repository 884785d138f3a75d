#pragma once

#include <cstdint>
#include <string>

namespace keldra {

// Why an authenticator operation failed. The numbering is stable (0 to 9).
enum class TotpError : std::uint8_t {
  TotpExists,
  TotpNotFound,
  TotpLocked,
  WrongPassword,
  EntryNotFound,
  InvalidSecret,
  NoRecovery,
  TotpCorrupt,
  Io,
  Crypto,
};

// The code text the page translates, e.g. "e.totpLocked". Io and Crypto both
// give "e.internal".
std::string totp_error_code(TotpError e);

}  // namespace keldra
