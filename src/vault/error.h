#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldra {

// Why a vault operation failed. The numbering is stable (0 to 11).
enum class VaultError : std::uint8_t {
  AlreadyExists,
  NotFound,
  Locked,
  WrongPassword,
  EntryNotFound,
  GroupExists,
  GroupNameEmpty,
  NoRecovery,
  Corrupt,
  Internal,
  Crypto,
  TooLarge,  // a save whose file would be over the read limit
};

// The code text the page translates, e.g. "e.wrongPassword". Internal,
// Crypto and TooLarge all give "e.internal": the page need not tell them
// apart.
std::string vault_error_code(VaultError e);

// Turns a key-unwrapping failure (the keywrap layer's kinds Decrypt, Params,
// Length) into the vault's error. A template so this header does not pull in
// the keywrap layer; any enum with those three enumerators fits.
template <class UnwrapKind>
constexpr VaultError vault_error_from_unwrap(UnwrapKind e) noexcept {
  switch (e) {
    case UnwrapKind::Decrypt:
      return VaultError::WrongPassword;  // wrong password or recovery key
    case UnwrapKind::Params:
      return VaultError::Crypto;  // stored cost values out of bounds
    case UnwrapKind::Length:
      return VaultError::Corrupt;  // the stored wrap is malformed
  }
  return VaultError::Internal;
}

// Code texts for failures that are no VaultError. I/O errors are errno
// values, as the file helpers of the base layer report them; the value
// itself is not shown to the page.
std::string internal_from_io_error(int err);
std::string copy_failed_from_io_error(int err);
std::string internal_error();
std::string bad_backup_error();

// A failure of the desktop framework, whatever its type.
template <class AppError>
std::string internal_from_app_error(const AppError&) {
  return internal_error();
}

// The text of a file name when its bytes are valid UTF-8, nothing otherwise.
std::optional<std::string> utf8_str(std::string_view bytes);

}  // namespace keldra
