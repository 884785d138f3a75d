/*
 * Declares the entry point of every command, grouped by area. The tables in dispatch.cc bind each
 * one to its command name, and serve or CommandCall from handlers_call.h usually builds the body.
 * The handlers for is_unlocked, bridge_serving, totp_is_unlocked and app_version are marked Inline
 * there, so they run on the caller's thread and not on a worker.
 */
#pragma once

// One handler per command, named after it. Each takes the whole request,
// runs on a worker thread and answers through the request's responder
// exactly once.

#include "lib/commands.h"

namespace keldra {

// Vault access.
void create_vault_handler(CommandRequest& request);
// These are looked up by name only. Adding a handler here also needs an entry in the dispatch
// table that matches its name's byte length.
void unlock_vault_handler(CommandRequest& request);
void lock_vault_handler(CommandRequest& request);
// Inline: answered before dispatch_command returns.
void is_unlocked_handler(CommandRequest& request);
void vault_level_handler(CommandRequest& request);
void change_level_handler(CommandRequest& request);
void change_master_password_handler(CommandRequest& request);
void unlock_vault_recovery_handler(CommandRequest& request);
void reset_master_password_handler(CommandRequest& request);
void setup_recovery_handler(CommandRequest& request);
void remove_recovery_handler(CommandRequest& request);
void has_recovery_handler(CommandRequest& request);
// This one and has_recovery are separate commands in the tables (k18 and k12), each bound to its
// own handler.
void vault_has_recovery_handler(CommandRequest& request);
void vault_location_handler(CommandRequest& request);

// Vault location, folder sync and the browser bridge.
void vault_exists_handler(CommandRequest& request);
// Defined through not_wired, like the group above.
void change_vault_location_handler(CommandRequest& request);
void sync_status_handler(CommandRequest& request);
void sync_enable_handler(CommandRequest& request);
void sync_disable_handler(CommandRequest& request);
void sync_now_handler(CommandRequest& request);
// Its handler reads the vault, then masterPassword, then the dialogs, and moves the password into
// sync_join.
void sync_join_handler(CommandRequest& request);
void bridge_pair_handler(CommandRequest& request);
void bridge_list_handler(CommandRequest& request);
void bridge_revoke_handler(CommandRequest& request);
void bridge_install_handler(CommandRequest& request);
void bridge_uninstall_handler(CommandRequest& request);
void bridge_installed_handler(CommandRequest& request);
// Inline, like is_unlocked.
void bridge_serving_handler(CommandRequest& request);

// Entries.
void list_entries_handler(CommandRequest& request);
void reveal_password_handler(CommandRequest& request);
void add_entry_handler(CommandRequest& request);
void update_entry_handler(CommandRequest& request);
void delete_entry_handler(CommandRequest& request);
void toggle_favorite_handler(CommandRequest& request);

// Health checks and regeneration.
void check_pwned_handler(CommandRequest& request);
void check_all_pwned_handler(CommandRequest& request);
void find_duplicates_handler(CommandRequest& request);
void find_weak_handler(CommandRequest& request);
void find_old_handler(CommandRequest& request);
void regenerate_password_handler(CommandRequest& request);

// Groups and ordering.
void list_groups_handler(CommandRequest& request);
void list_group_favorites_handler(CommandRequest& request);
void toggle_group_favorite_handler(CommandRequest& request);
void reorder_entries_handler(CommandRequest& request);
void reorder_groups_handler(CommandRequest& request);
void create_group_handler(CommandRequest& request);
void rename_group_handler(CommandRequest& request);
void delete_group_handler(CommandRequest& request);

// The authenticator store.
void totp_exists_handler(CommandRequest& request);
// Inline: runs on the caller's thread.
void totp_is_unlocked_handler(CommandRequest& request);
void create_totp_handler(CommandRequest& request);
void unlock_totp_handler(CommandRequest& request);
void lock_totp_handler(CommandRequest& request);
void change_totp_master_password_handler(CommandRequest& request);
void unlock_totp_recovery_handler(CommandRequest& request);
void reset_totp_master_password_handler(CommandRequest& request);
void setup_totp_recovery_handler(CommandRequest& request);
void remove_totp_recovery_handler(CommandRequest& request);
// This one and totp_has_recovery have separate table entries, both in k17.
void has_totp_recovery_handler(CommandRequest& request);
void totp_has_recovery_handler(CommandRequest& request);
void list_totp_handler(CommandRequest& request);
void add_totp_handler(CommandRequest& request);
void delete_totp_handler(CommandRequest& request);
void totp_codes_handler(CommandRequest& request);

// Tools, clipboard, backup and the shell.
void generate_password_handler(CommandRequest& request);
void generate_passphrase_handler(CommandRequest& request);
// Copies the stored password, then schedules a clipboard clear only after the write succeeds.
// copy_text writes the text with the flag false and schedules no clear.
void copy_password_handler(CommandRequest& request);
void copy_text_handler(CommandRequest& request);
void clear_clipboard_handler(CommandRequest& request);
void export_vault_handler(CommandRequest& request);
void restore_vault_handler(CommandRequest& request);
void import_csv_handler(CommandRequest& request);
void set_level_icon_handler(CommandRequest& request);
// Inline.
void app_version_handler(CommandRequest& request);
// Reports false both when the autostart service is absent and when the query fails.
void get_autostart_handler(CommandRequest& request);
void set_autostart_handler(CommandRequest& request);
void update_tray_labels_handler(CommandRequest& request);
void check_update_handler(CommandRequest& request);
// Runs the updater with a launcher wrapped around the vault state.
void install_update_handler(CommandRequest& request);

}  // namespace keldra
