/*
 * Pins each TotpError enumerator to its number and to its code text, and checks that the enum fits
 * in one byte. Io and Crypto share "e.internal", so those two causes are not told apart in the
 * code text.
 */
#include "totp/error.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

TEST(TotpError, NumberingAndCodeTexts) {
  static_assert(sizeof(TotpError) == 1);
  const struct {
    int number;
    TotpError error;
    const char* code;
  } cases[] = {
      {0, TotpError::TotpExists, "e.totpExists"},     {1, TotpError::TotpNotFound, "e.totpNotFound"},
      {2, TotpError::TotpLocked, "e.totpLocked"},     {3, TotpError::WrongPassword, "e.wrongPassword"},
      {4, TotpError::EntryNotFound, "e.entryNotFound"}, {5, TotpError::InvalidSecret, "e.invalidSecret"},
      {6, TotpError::NoRecovery, "e.noRecovery"},     {7, TotpError::TotpCorrupt, "e.totpCorrupt"},
      {8, TotpError::Io, "e.internal"},               {9, TotpError::Crypto, "e.internal"},
  };
  for (const auto& c : cases) {
    // The cast fixes the numbering, so reordering or inserting enumerators fails this check.
    EXPECT_EQ(static_cast<int>(c.error), c.number) << c.code;
    EXPECT_EQ(totp_error_code(c.error), c.code) << c.number;
  }
}

}  // namespace
}  // namespace keldra
