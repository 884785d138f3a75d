#include "lib/import_commands.h"

#include <utility>

#include "base/file.h"
#include "lib/settings.h"
#include "vault/csv_import.h"
#include "vault/error.h"
#include "vault/vault_file.h"

namespace keldra {

CommandResult<std::uint64_t> import_csv(const AppDirs& dirs, VaultState& state, DialogService& dialogs) {
  if (!state.is_unlocked()) return std::unexpected(vault_error_code(VaultError::Locked));
  auto chosen = dialogs.open_file(FileFilter{std::string(kCsvFilterName), {std::string(kCsvFilterExtension)}});
  if (!chosen) return std::unexpected(internal_error());
  if (!*chosen) return 0;

  // Nothing below holds the vault lock until import_entries: the dialog,
  // the read and the parsing leave the vault free.
  std::vector<EntryInput> inputs;
  {
    auto bytes = read_limited(**chosen, kCsvReadLimit);  // wiped when it goes
    if (!bytes) return std::unexpected(csv_import_error_code(CsvImportError::TooLarge));
    auto parsed = csv_entries(bytes->span());
    if (!parsed) return std::unexpected(csv_import_error_code(parsed.error()));
    inputs = std::move(*parsed);
  }

  auto path = vault_path(dirs);
  if (!path) return std::unexpected(std::move(path.error()));
  auto added = state.import_entries(*path, std::move(inputs));
  if (!added) return std::unexpected(vault_error_code(added.error()));
  return *added;
}

}  // namespace keldra
