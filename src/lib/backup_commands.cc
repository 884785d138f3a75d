#include "lib/backup_commands.h"

#include <utility>

#include "base/file.h"
#include "base/unicode.h"
#include "lib/settings.h"
#include "vault/backup.h"
#include "vault/error.h"
#include "vault/vault_file.h"

namespace keldra {
namespace {

namespace fs = std::filesystem;
using std::unexpected;

constexpr std::string_view kMovedFolder = "Keldra";
constexpr std::string_view kMovedName = "vault.keldra";

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

FileFilter vault_filter() { return FileFilter{std::string(kVaultFilterName), {std::string(kVaultFilterExtension)}}; }

// Component by component: repeated and trailing separators do not matter,
// letter case does.
bool same_place(const fs::path& a, const fs::path& b) {
  auto next = [](fs::path::const_iterator it, fs::path::const_iterator end) {
    while (it != end && it->empty()) ++it;
    return it;
  };
  auto i = next(a.begin(), a.end());
  auto j = next(b.begin(), b.end());
  while (i != a.end() && j != b.end()) {
    if (i->native() != j->native()) return false;
    i = next(++i, a.end());
    j = next(++j, b.end());
  }
  return i == a.end() && j == b.end();
}

}  // namespace

CommandResult<std::string> vault_location(const AppDirs& dirs) {
  auto path = vault_path(dirs);
  if (!path) return unexpected(std::move(path.error()));
  return path_text(*path);
}

CommandResult<bool> export_vault(const AppDirs& dirs, DialogService& dialogs) {
  auto path = vault_path(dirs);
  if (!path) return unexpected(std::move(path.error()));
  if (!path_exists(*path)) return unexpected(vault_error_code(VaultError::NotFound));
  auto chosen = dialogs.save_file(vault_filter(), kBackupSuggestedName);
  if (!chosen) return unexpected(internal_error());
  if (!*chosen) return false;
  // A save racing this copy renames a new file over the vault; the copy
  // reads the file it opened, so the backup is one whole version or the other.
  // A file longer than a restore reads would make a backup that never restores.
  // An earlier backup at the chosen place stays whole until the new one is.
  if (auto copied = copy_file_atomic(*path, **chosen, {.limit = kVaultReadLimit}); !copied) {
    return unexpected(copy_failed_from_io_error(copied.error()));
  }
  return true;
}

CommandResult<bool> restore_vault(const AppDirs& dirs, VaultState& state, DialogService& dialogs) {
  auto chosen = dialogs.open_file(vault_filter());
  if (!chosen) return unexpected(internal_error());
  if (!*chosen) return false;
  auto bytes = read_limited(**chosen, kVaultReadLimit);
  if (!bytes || !is_vault_file(bytes->span())) return unexpected(bad_backup_error());

  auto path = vault_path(dirs);
  if (!path) return unexpected(std::move(path.error()));
  if (path->has_parent_path()) {
    if (auto made = make_dirs(path->parent_path()); !made) return unexpected(internal_from_io_error(made.error()));
  }
  if (auto restored = state.restore_vault_file(*path, bytes->span()); !restored) {
    return unexpected(vault_error_code(restored.error()));
  }
  return true;
}

CommandResult<std::string> change_vault_location(const AppDirs& dirs, VaultState& state, DialogService& dialogs) {
  auto current = vault_path(dirs);
  if (!current) return unexpected(std::move(current.error()));
  auto chosen = dialogs.pick_folder();
  if (!chosen) return unexpected(internal_error());
  if (!*chosen) return path_text(*current);

  const fs::path target = **chosen / kMovedFolder / kMovedName;
  if (same_place(target, *current)) return path_text(*current);
  if (path_exists(target)) return unexpected(std::string("e.vaultAtLocation"));
  if (auto made = make_dirs(target.parent_path()); !made) return unexpected(internal_from_io_error(made.error()));

  auto moved = state.move_vault_file(*current, target, [&] {
    auto settings = config_path(dirs);
    return settings && settings_set_vault_path(*settings, target).has_value();
  });
  if (!moved) {
    if (moved.error() == MoveError::CopyFailed) return unexpected(std::string("e.copyFailed"));
    return unexpected(internal_error());
  }
  return path_text(target);
}

}  // namespace keldra
