// Commands whose vault operations are not in this build yet: each answers
// "e.internal" until it is wired to them.
#include "lib/handlers.h"

namespace keldra {

namespace {
// Answers at once, without reading arguments or state. The code is the same "e.internal" that
// run_handler sends for an exception and CommandCall sends for missing services, so the page
// cannot tell these causes apart.
void not_wired(CommandRequest& request) { request.responder.reject("e.internal"); }
}  // namespace

// Each command below only forwards to not_wired, so it answers on whichever thread dispatch chose,
// with nothing read.
void vault_level_handler(CommandRequest& request) { not_wired(request); }
void change_level_handler(CommandRequest& request) { not_wired(request); }
void change_master_password_handler(CommandRequest& request) { not_wired(request); }
void reset_master_password_handler(CommandRequest& request) { not_wired(request); }
void setup_recovery_handler(CommandRequest& request) { not_wired(request); }
void remove_recovery_handler(CommandRequest& request) { not_wired(request); }
void has_recovery_handler(CommandRequest& request) { not_wired(request); }
void vault_has_recovery_handler(CommandRequest& request) { not_wired(request); }
void vault_location_handler(CommandRequest& request) { not_wired(request); }
void change_vault_location_handler(CommandRequest& request) { not_wired(request); }
// Sync commands: rejected alike, whatever arguments the page sends.
void sync_status_handler(CommandRequest& request) { not_wired(request); }
void sync_enable_handler(CommandRequest& request) { not_wired(request); }
void sync_disable_handler(CommandRequest& request) { not_wired(request); }
void sync_now_handler(CommandRequest& request) { not_wired(request); }
void sync_join_handler(CommandRequest& request) { not_wired(request); }
// Health checks: answered without touching the vault state.
void check_pwned_handler(CommandRequest& request) { not_wired(request); }
void check_all_pwned_handler(CommandRequest& request) { not_wired(request); }
void find_duplicates_handler(CommandRequest& request) { not_wired(request); }
void find_weak_handler(CommandRequest& request) { not_wired(request); }
void find_old_handler(CommandRequest& request) { not_wired(request); }
// File-level commands: no dialog is opened before the rejection.
void export_vault_handler(CommandRequest& request) { not_wired(request); }
void restore_vault_handler(CommandRequest& request) { not_wired(request); }
void import_csv_handler(CommandRequest& request) { not_wired(request); }

}  // namespace keldra
