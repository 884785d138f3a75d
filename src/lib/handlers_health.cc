// Health checks, and the commands that take the vault file as a whole:
// backup, restore and CSV import.
#include "lib/backup_commands.h"
#include "lib/handlers.h"
#include "lib/handlers_call.h"
#include "lib/health_commands.h"
#include "lib/import_commands.h"

namespace keldra {

// The readers run in order, vault state and then id. If the vault is missing, the call is rejected
// before id is read.
void check_pwned_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("id"), [](CommandCall& call, VaultState& state, SecretString& id) {
    call.answer(check_pwned(state, id.view(), call.app().range_api));
  });
}

void check_all_pwned_handler(CommandRequest& request) {
  serve(request, in::vault,
        [](CommandCall& call, VaultState& state) { call.answer(check_all_pwned(state, call.app().range_api)); });
}

void find_duplicates_handler(CommandRequest& request) {
  serve(request, in::vault, [](CommandCall& call, VaultState& state) { call.answer(find_duplicates(state)); });
}

void find_weak_handler(CommandRequest& request) {
  serve(request, in::vault, [](CommandCall& call, VaultState& state) { call.answer(find_weak(state)); });
}

void find_old_handler(CommandRequest& request) {
  // months is passed to find_old as read; nothing here checks its range.
  serve(request, in::vault, in::i64("months"),
        [](CommandCall& call, VaultState& state, std::int64_t months) { call.answer(state.find_old(months)); });
}

// Export reads no vault state, only the dialogs and the folders.
void export_vault_handler(CommandRequest& request) {
  serve(request, in::dialogs,
        [](CommandCall& call, DialogService& dialogs) { call.answer(export_vault(call.dirs(), dialogs)); });
}

void restore_vault_handler(CommandRequest& request) {
  // The vault is read before the dialogs, so a missing vault state is the rejection the page sees
  // when both are absent.
  serve(request, in::vault, in::dialogs, [](CommandCall& call, VaultState& state, DialogService& dialogs) {
    call.answer(restore_vault(call.dirs(), state, dialogs));
  });
}

void import_csv_handler(CommandRequest& request) {
  serve(request, in::vault, in::dialogs, [](CommandCall& call, VaultState& state, DialogService& dialogs) {
    call.answer(import_csv(call.dirs(), state, dialogs));
  });
}

}  // namespace keldra
