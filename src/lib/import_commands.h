#pragma once

#include <cstdint>
#include <string_view>

#include "lib/app_dirs.h"
#include "lib/services.h"
#include "lib/vault_commands.h"
#include "vault/vault_state.h"

namespace keldra {

// The open dialog of the import offers one filter "CSV" for the extension
// "csv". It is shown without any store lock; when it fails or answers with
// no local path the import fails with "e.internal".
inline constexpr std::string_view kCsvFilterName = "CSV";
inline constexpr std::string_view kCsvFilterExtension = "csv";

// Adds the rows of a password manager's CSV export, chosen in an open
// dialog, to the open vault with one save; answers how many entries were
// added, 0 when cancelled. "e.locked" (before any dialog) without an open
// vault; "e.csvTooLarge" for a file over 10 MiB, unreadable, or with more
// than 50,000 entries; "e.csvInvalid" for a header that is not UTF-8 or
// names no known column; "e.csvEmpty" when no row gives an entry; the
// vault's codes when adding fails, which leaves the vault as it was. The
// file's bytes and every parsed cell are wiped.
CommandResult<std::uint64_t> import_csv(const AppDirs& dirs, VaultState& state, DialogService& dialogs);

}  // namespace keldra
