/*
 * Pins down the vault's error surface: the fixed number and code text of each VaultError, how
 * key-unwrap failure kinds and other failures become codes, and which byte strings utf8_str
 * accepts as file names. The table tests attach the row's number, code or bytes to each failure so
 * a mismatch names its row.
 */
#include "vault/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace keldra {
namespace {

// The numbers 0 to 11 are fixed, so reordering or inserting an enumerator fails here. Crypto and
// TooLarge share e.internal with Internal, so twelve kinds show only ten distinct codes.
TEST(VaultError, NumberingAndCodeTexts) {
  // VaultError must fit in one byte.
  static_assert(sizeof(VaultError) == 1);
  const struct {
    int number;
    VaultError error;
    const char* code;
  } cases[] = {
      {0, VaultError::AlreadyExists, "e.alreadyExists"},
      {1, VaultError::NotFound, "e.notFound"},
      {2, VaultError::Locked, "e.locked"},
      {3, VaultError::WrongPassword, "e.wrongPassword"},
      {4, VaultError::EntryNotFound, "e.entryNotFound"},
      {5, VaultError::GroupExists, "e.groupExists"},
      {6, VaultError::GroupNameEmpty, "e.groupNameEmpty"},
      {7, VaultError::NoRecovery, "e.noRecovery"},
      {8, VaultError::Corrupt, "e.corrupt"},
      {9, VaultError::Internal, "e.internal"},
      {10, VaultError::Crypto, "e.internal"},
      {11, VaultError::TooLarge, "e.internal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.error), c.number) << c.code;
    EXPECT_EQ(vault_error_code(c.error), c.code) << c.number;
  }
}

// Stands in for the keywrap layer's kinds: the mapping goes by name.
enum class UnwrapKind : std::uint8_t { Decrypt, Params, Length };

TEST(VaultError, UnwrapFailuresMapByKind) {
  EXPECT_EQ(vault_error_from_unwrap(UnwrapKind::Decrypt), VaultError::WrongPassword);
  // Only Decrypt reads as a wrong password. Bad parameters become Crypto, which the user sees as
  // e.internal, and a bad length is reported as a corrupt vault.
  EXPECT_EQ(vault_error_from_unwrap(UnwrapKind::Params), VaultError::Crypto);
  EXPECT_EQ(vault_error_from_unwrap(UnwrapKind::Length), VaultError::Corrupt);
  EXPECT_EQ(vault_error_code(vault_error_from_unwrap(UnwrapKind::Decrypt)), "e.wrongPassword");
  EXPECT_EQ(vault_error_code(vault_error_from_unwrap(UnwrapKind::Params)), "e.internal");
  EXPECT_EQ(vault_error_code(vault_error_from_unwrap(UnwrapKind::Length)), "e.corrupt");
}

// These helpers return code texts directly rather than a VaultError. An empty local struct is
// enough to call internal_from_app_error.
TEST(VaultError, ConversionsOfOtherFailures) {
  struct FrameworkFailure {};
  // A failed copy differs from other I/O failures of the same operation.
  EXPECT_EQ(copy_failed_from_io_error(ENOSPC), "e.copyFailed");
  EXPECT_EQ(internal_from_io_error(ENOSPC), "e.internal");
  EXPECT_EQ(internal_from_app_error(FrameworkFailure{}), "e.internal");
  EXPECT_EQ(internal_error(), "e.internal");
  EXPECT_EQ(bad_backup_error(), "e.badBackup");
}

// utf8_str yields a value only for well-formed UTF-8, and that value holds exactly the input
// bytes; the empty string counts as valid.
TEST(VaultError, Utf8FileNames) {
  const struct {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"vault.keldra", true},
      {"coffre-\xc3\xa9t\xc3\xa9.keldra", true},
      {"", true},
      {"bad\xff.keldra", false},
      {"cut\xc3", false},          // truncated sequence
      {"\xc0\xaf.keldra", false},  // overlong "/"
      {"\xed\xa0\x80", false},     // surrogate
  };
  for (const auto& c : cases) {
    auto text = utf8_str(c.bytes);
    ASSERT_EQ(text.has_value(), c.valid) << c.bytes;
    if (text) {
      EXPECT_EQ(*text, c.bytes);
    }
  }
}

}  // namespace
}  // namespace keldra
