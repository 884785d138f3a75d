/*
 * Maps each authenticator failure to the text code the page translates. Io, Crypto and any value
 * the switch does not return for end at the shared "e.internal".
 */
#include "totp/error.h"

namespace keldra {

std::string totp_error_code(TotpError e) {
  switch (e) {
    case TotpError::TotpExists:
      return "e.totpExists";
    case TotpError::TotpNotFound:
      return "e.totpNotFound";
    case TotpError::TotpLocked:
      return "e.totpLocked";
    case TotpError::WrongPassword:
      return "e.wrongPassword";
    case TotpError::EntryNotFound:
      return "e.entryNotFound";
    case TotpError::InvalidSecret:
      return "e.invalidSecret";
    case TotpError::NoRecovery:
      return "e.noRecovery";
    case TotpError::TotpCorrupt:
      return "e.totpCorrupt";
    case TotpError::Io:
    case TotpError::Crypto:
      break;
  }
  return "e.internal";
}

}  // namespace keldra
