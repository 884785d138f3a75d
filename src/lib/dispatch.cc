/*
 * Finds the handler for a command name and runs it, either on the calling thread or as one task on
 * the application's worker pool. find_command uses the name's byte length to pick one table and
 * compares the name only with the entries of that length. dispatch_command uses that lookup and
 * the entry's Runs value to choose between running the handler at once and passing it to the pool.
 * command_handler turns this into the callback the page host calls, and it answers unknown names
 * itself. Every handler runs inside run_handler, so an exception it throws is turned into a
 * rejection.
 */
#include "lib/dispatch.h"

#include <array>
#include <span>
#include <utility>

#include "lib/handlers.h"
#include "lib/worker_pool.h"

namespace keldra {
namespace {

// The 79 commands grouped by the byte length of their names (8 to 27); the
// order within a group is the order of comparison.
constexpr CommandEntry k8[] = {
    {"sync_now", sync_now_handler},
    {"find_old", find_old_handler},
    {"add_totp", add_totp_handler},
};
constexpr CommandEntry k9[] = {
    {"sync_join", sync_join_handler},   {"add_entry", add_entry_handler}, {"find_weak", find_weak_handler},
    {"copy_text", copy_text_handler},   {"lock_totp", lock_totp_handler}, {"list_totp", list_totp_handler},
};
constexpr CommandEntry k10[] = {
    {"import_csv", import_csv_handler},
    {"lock_vault", lock_vault_handler},
    {"totp_codes", totp_codes_handler},
};
// Only app_version and is_unlocked in this group are marked Inline. Every other entry keeps the
// OnPool default from CommandEntry.
constexpr CommandEntry k11[] = {
    {"sync_status", sync_status_handler}, {"sync_enable", sync_enable_handler}, {"bridge_pair", bridge_pair_handler},
    {"bridge_list", bridge_list_handler}, {"vault_level", vault_level_handler},
    {"app_version", app_version_handler, Runs::Inline}, {"is_unlocked", is_unlocked_handler, Runs::Inline},
    {"check_pwned", check_pwned_handler}, {"list_groups", list_groups_handler}, {"totp_exists", totp_exists_handler},
    {"create_totp", create_totp_handler}, {"unlock_totp", unlock_totp_handler}, {"delete_totp", delete_totp_handler},
};
constexpr CommandEntry k12[] = {
    {"vault_exists", vault_exists_handler}, {"sync_disable", sync_disable_handler},
    {"export_vault", export_vault_handler}, {"create_vault", create_vault_handler},
    {"change_level", change_level_handler}, {"has_recovery", has_recovery_handler},
    {"check_update", check_update_handler}, {"unlock_vault", unlock_vault_handler},
    {"list_entries", list_entries_handler}, {"update_entry", update_entry_handler},
    {"delete_entry", delete_entry_handler}, {"create_group", create_group_handler},
    {"rename_group", rename_group_handler}, {"delete_group", delete_group_handler},
};
constexpr CommandEntry k13[] = {
    {"bridge_revoke", bridge_revoke_handler}, {"restore_vault", restore_vault_handler},
    {"get_autostart", get_autostart_handler}, {"set_autostart", set_autostart_handler},
    {"copy_password", copy_password_handler},
};
constexpr CommandEntry k14[] = {
    {"vault_location", vault_location_handler}, {"bridge_install", bridge_install_handler},
    {"bridge_serving", bridge_serving_handler, Runs::Inline}, {"setup_recovery", setup_recovery_handler},
    {"set_level_icon", set_level_icon_handler}, {"install_update", install_update_handler},
    {"reorder_groups", reorder_groups_handler},
};
constexpr CommandEntry k15[] = {
    {"remove_recovery", remove_recovery_handler}, {"reveal_password", reveal_password_handler},
    {"toggle_favorite", toggle_favorite_handler}, {"check_all_pwned", check_all_pwned_handler},
    {"find_duplicates", find_duplicates_handler}, {"reorder_entries", reorder_entries_handler},
    {"clear_clipboard", clear_clipboard_handler},
};
constexpr CommandEntry k16[] = {
    {"bridge_uninstall", bridge_uninstall_handler},
    {"bridge_installed", bridge_installed_handler},
    {"totp_is_unlocked", totp_is_unlocked_handler, Runs::Inline},
};
constexpr CommandEntry k17[] = {
    {"generate_password", generate_password_handler},
    {"has_totp_recovery", has_totp_recovery_handler},
    {"totp_has_recovery", totp_has_recovery_handler},
};
constexpr CommandEntry k18[] = {
    {"vault_has_recovery", vault_has_recovery_handler},
    {"update_tray_labels", update_tray_labels_handler},
};
constexpr CommandEntry k19[] = {
    {"regenerate_password", regenerate_password_handler},
    {"generate_passphrase", generate_passphrase_handler},
    {"setup_totp_recovery", setup_totp_recovery_handler},
};
constexpr CommandEntry k20[] = {
    {"list_group_favorites", list_group_favorites_handler},
    {"unlock_totp_recovery", unlock_totp_recovery_handler},
    {"remove_totp_recovery", remove_totp_recovery_handler},
};
constexpr CommandEntry k21[] = {
    {"change_vault_location", change_vault_location_handler},
    {"unlock_vault_recovery", unlock_vault_recovery_handler},
    {"reset_master_password", reset_master_password_handler},
    {"toggle_group_favorite", toggle_group_favorite_handler},
};
constexpr CommandEntry k22[] = {
    {"change_master_password", change_master_password_handler},
};
// No entry has 23, 24 or 25 bytes, so the table goes from k22 straight to k26, and kByLength holds
// empty spans for those lengths.
constexpr CommandEntry k26[] = {
    {"reset_totp_master_password", reset_totp_master_password_handler},
};
constexpr CommandEntry k27[] = {
    {"change_totp_master_password", change_totp_master_password_handler},
};

// These two bounds size kByLength: 27 - 8 + 1 = 20 slots. A name outside them is turned away by
// find_command's range check before any table is looked at, so a longer or shorter command needs
// these bounds and the array changed as well.
constexpr std::size_t kShortest = 8;
constexpr std::size_t kLongest = 27;

// Indexed by length - kShortest; no name has 23, 24 or 25 bytes.
constexpr std::array<std::span<const CommandEntry>, kLongest - kShortest + 1> kByLength{
    k8, k9, k10, k11, k12, k13, k14, k15, k16, k17, k18, k19, k20, k21, k22, {}, {}, {}, k26, k27,
};

// The task boundary: a store lock held while the handler unwound is
// poisoned by its guard; the page hears "e.internal".
void run_handler(CommandHandlerFn handler, CommandRequest& request) {
  // Any exception, of any type, becomes the same answer, so none reaches the pool thread or the
  // caller's thread.
  try {
    handler(request);
  } catch (...) {
    request.responder.reject("e.internal");
  }
}

}  // namespace

// Example: "unlock_vault" has 12 bytes, so slot 12 - 8 = 4 selects k12, and the name matches the
// eighth entry compared there.
const CommandEntry* find_command(std::string_view name) noexcept {
  const std::size_t n = name.size();
  // This check also keeps n - kShortest from wrapping around for a short name. For example, a
  // 3-byte name would give a huge index.
  if (n < kShortest || n > kLongest) return nullptr;
  // For lengths 23 to 25 the span is empty, so the loop does not run and nullptr is returned.
  for (const CommandEntry& entry : kByLength[n - kShortest]) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool dispatch_command(CommandRequest request) {
  const CommandEntry* entry = find_command(request.name);
  if (entry == nullptr) {
    // Nothing answers here; the caller is left to reject the name.
    request.responder.release();
    return false;
  }
  // An Inline handler has answered, or thrown, before this returns.
  if (entry->runs == Runs::Inline) {
    run_handler(entry->handler, request);
    return true;
  }
  // Without a pool nothing can run the task: the responder, dropped here,
  // answers "e.internal".
  if (request.app == nullptr || request.app->pool == nullptr) return true;
  // The request is moved into the task and the handler pointer is copied. The lambda must be
  // mutable because run_handler takes the request by non-const reference.
  request.app->pool->submit(
      [handler = entry->handler, request = std::move(request)]() mutable { run_handler(handler, request); });
  // Returns without waiting; only the handler answers.
  return true;
}

// The lambda keeps a reference to app, so app must outlive every use of the returned handler.
CommandHandler command_handler(AppHandle& app) {
  return [&app](std::string name, SecretString args, CommandReply reply) {
    // The name is checked here before a Responder is built. Because of this, dispatch_command's
    // false result is never reached through this path, and the name is looked up a second time
    // inside it.
    if (find_command(name) == nullptr) {
      reply(false, SecretString(std::string_view(command_not_found_text(name))));
      return;
    }
    // name is moved only after the lookup and the not-found text have used it.
    dispatch_command(CommandRequest{std::move(name), CommandArgs::json(std::move(args)), &app,
                                    app.services.window, Responder(std::move(reply))});
  };
}

}  // namespace keldra
