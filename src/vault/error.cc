/*
 * Maps vault failures and a few other failure kinds to the code texts the page translates, sending
 * every internal kind to "e.internal", and checks that file-name bytes are valid UTF-8 before they
 * are turned into text.
 */
#include "vault/error.h"

#include "base/unicode.h"

namespace keldra {

std::string vault_error_code(VaultError e) {
  switch (e) {
    case VaultError::AlreadyExists:
      return "e.alreadyExists";
    case VaultError::NotFound:
      return "e.notFound";
    case VaultError::Locked:
      return "e.locked";
    case VaultError::WrongPassword:
      return "e.wrongPassword";
    case VaultError::EntryNotFound:
      return "e.entryNotFound";
    case VaultError::GroupExists:
      return "e.groupExists";
    case VaultError::GroupNameEmpty:
      return "e.groupNameEmpty";
    case VaultError::NoRecovery:
      return "e.noRecovery";
    case VaultError::Corrupt:
      return "e.corrupt";
    // These three kinds leave the switch and reach the shared "e.internal" below, so the page
    // cannot tell them apart.
    case VaultError::Internal:
    case VaultError::Crypto:
    case VaultError::TooLarge:
      break;
  }
  return "e.internal";
}

// The errno value is ignored, so every I/O failure gives the same text.
std::string internal_from_io_error(int) { return "e.internal"; }

std::string copy_failed_from_io_error(int) { return "e.copyFailed"; }

std::string internal_error() { return "e.internal"; }

std::string bad_backup_error() { return "e.badBackup"; }

std::optional<std::string> utf8_str(std::string_view bytes) {
  // Invalid bytes yield nothing at all, never a partly converted name.
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

}  // namespace keldra
