// The vault's own commands: creating, opening and closing it, its level and
// keys, its location, its entries, groups and paired browsers.
#include "lib/handlers.h"
#include "lib/backup_commands.h"
#include "lib/bridge.h"
#include "lib/handlers_call.h"
#include "lib/level_commands.h"
#include "lib/vault_commands.h"

namespace keldra {

// --- Access ---

void create_vault_handler(CommandRequest& request) {
  // The level arrives as secret text and is copied into a plain std::string for create_vault. The
  // password is moved in, and the recovery choice comes from "withRecovery".
  serve(request, in::vault, in::text("masterPassword"), in::text("level"), in::flag("withRecovery"),
        [](CommandCall& call, VaultState& state, SecretString& password, SecretString& level, bool with_recovery) {
          call.answer(create_vault(call.dirs(), state, std::move(password), std::string(level.view()), with_recovery));
        });
}

void unlock_vault_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("masterPassword"),
        [](CommandCall& call, VaultState& state, SecretString& password) {
          // The master password is moved into unlock_vault, which gets both the folders and the
          // state to fill.
          call.answer(unlock_vault(call.dirs(), state, std::move(password)));
        });
}

void unlock_vault_recovery_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("recovery"), [](CommandCall& call, VaultState& state, SecretString& recovery) {
    // The recovery text is moved in and takes the place of the master password for this unlock.
    call.answer(unlock_vault_recovery(call.dirs(), state, std::move(recovery)));
  });
}

void lock_vault_handler(CommandRequest& request) {
  serve(request, in::vault, [](CommandCall& call, VaultState& state) {
    // lock_vault gives back nothing, so the command always answers null, whether or not the vault
    // was open.
    lock_vault(state);
    call.resolve_null();
  });
}

void is_unlocked_handler(CommandRequest& request) {
  // Resolved directly: the unlocked flag is a plain value with no failure.
  serve(request, in::vault, [](CommandCall& call, VaultState& state) { call.resolve(is_unlocked(state)); });
}

void vault_exists_handler(CommandRequest& request) {
  CommandCall call(request);
  // Only the folders are used, with no VaultState, so this can answer before any vault is created
  // or opened.
  call.answer(vault_exists(call.dirs()));
}

// --- Entries ---

void list_entries_handler(CommandRequest& request) {
  serve(request, in::vault, [](CommandCall& call, VaultState& state) {
    // Written under the lock straight from the entries: no copies of them.
    SecretString out;
    // The writer appends into `out`, a SecretString, so the serialized entries are held only in
    // secret storage.
    json::Writer w(out);
    auto read = state.read_entries([&](std::span<const Entry> entries) { write_entry_list(w, out, entries); });
    // When read_entries fails, the partly written buffer is dropped with `out` and the error is
    // rejected through vault_error_code. Only a complete read is resolved.
    if (!read) return call.reject(vault_error_code(read.error()));
    // The writer and its buffer are handed over together, and the text moves into the answer.
    call.resolve_written(w, std::move(out));
  });
}

void reveal_password_handler(CommandRequest& request) {
  // Only the state and the id are passed, with no folders. Revealing reads the open vault and has
  // nothing to save.
  serve(request, in::vault, in::text("id"),
        [](CommandCall& call, VaultState& state, SecretString& id) { call.answer(reveal_password(state, id.view())); });
}

void add_entry_handler(CommandRequest& request) {
  serve(request, in::vault, in::value("input", read_entry_input),
        [](CommandCall& call, VaultState& state, EntryInput& input) {
          // The "input" field is parsed by read_entry_input first. add_entry then owns the parsed
          // input and gets the folders so it can save.
          call.answer(add_entry(call.dirs(), state, std::move(input)));
        });
}

void update_entry_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("id"), in::value("input", read_entry_input),
        [](CommandCall& call, VaultState& state, SecretString& id, EntryInput& input) {
          // The id is a view into the request's secret text, and the same read_entry_input parser
          // as for adding fills the new values.
          call.answer(update_entry(call.dirs(), state, id.view(), std::move(input)));
        });
}

void delete_entry_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("id"), [](CommandCall& call, VaultState& state, SecretString& id) {
    // Deleting by id needs the folders because the change is saved to the vault file.
    call.answer(delete_entry(call.dirs(), state, id.view()));
  });
}

void toggle_favorite_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("id"), [](CommandCall& call, VaultState& state, SecretString& id) {
    // The favorite flag is flipped by id. add_entry's path through the folders saves the result.
    call.answer(toggle_favorite(call.dirs(), state, id.view()));
  });
}

void regenerate_password_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("id"), [](CommandCall& call, VaultState& state, SecretString& id) {
    // Takes only the id. The new password is made by regenerate_password, not read from the
    // request.
    call.answer(regenerate_password(call.dirs(), state, id.view()));
  });
}

// --- Groups and order ---

void list_groups_handler(CommandRequest& request) {
  // Answered straight from the state's own method, with no folders, since listing saves nothing.
  serve(request, in::vault, [](CommandCall& call, VaultState& state) { call.answer(state.list_groups()); });
}

void list_group_favorites_handler(CommandRequest& request) {
  // Like list_groups, this reads the open vault through the state only.
  serve(request, in::vault, [](CommandCall& call, VaultState& state) { call.answer(state.list_group_favorites()); });
}

void toggle_group_favorite_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("name"), [](CommandCall& call, VaultState& state, SecretString& name) {
    // Groups are addressed by name, not by an id, here and in rename and delete below.
    call.answer(toggle_group_favorite(call.dirs(), state, name.view()));
  });
}

void reorder_entries_handler(CommandRequest& request) {
  // The "order" field is parsed into a list of EntryOrder values before the handler runs.
  // reorder_entries owns the list from here.
  serve(request, in::vault, in::value("order", read_entry_order_list),
        [](CommandCall& call, VaultState& state, std::vector<EntryOrder>& order) {
          call.answer(reorder_entries(call.dirs(), state, std::move(order)));
        });
}

void reorder_groups_handler(CommandRequest& request) {
  // Group order is a plain list of names read by read_text_list, unlike the entry order's
  // structured values.
  serve(request, in::vault, in::value("order", read_text_list),
        [](CommandCall& call, VaultState& state, std::vector<std::string>& order) {
          call.answer(reorder_groups(call.dirs(), state, std::move(order)));
        });
}

void create_group_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("name"), [](CommandCall& call, VaultState& state, SecretString& name) {
    call.answer(create_group(call.dirs(), state, name.view()));
  });
}

void rename_group_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("from"), in::text("to"),
        [](CommandCall& call, VaultState& state, SecretString& from, SecretString& to) {
          // Both names are views into the request's secrets. rename_group gets the old name first,
          // then the new one.
          call.answer(rename_group(call.dirs(), state, from.view(), to.view()));
        });
}

void delete_group_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("name"), [](CommandCall& call, VaultState& state, SecretString& name) {
    call.answer(delete_group(call.dirs(), state, name.view()));
  });
}

// --- Paired browsers ---

void bridge_pair_handler(CommandRequest& request) {
  // Pairing works on its own managed state, not the vault, so no VaultState or folders are taken.
  serve(request, in::state(&ManagedStates::pairing),
        [](CommandCall& call, Pairing& pairing) { call.answer(bridge_pair(pairing)); });
}

void bridge_revoke_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("id"), [](CommandCall& call, VaultState& state, SecretString& id) {
    // Revoking goes through the vault and its folders, because the paired browsers are kept in the
    // vault.
    call.answer(bridge_revoke(call.dirs(), state, id.view()));
  });
}

void bridge_list_handler(CommandRequest& request) {
  // The paired browsers are listed from the state alone, with no folders.
  serve(request, in::vault, [](CommandCall& call, VaultState& state) { call.answer(state.bridge_list()); });
}

// --- Level, master password and recovery key ---

void vault_level_handler(CommandRequest& request) {
  // vault_level never fails, as it returns a plain string, so the level is resolved rather than
  // answered.
  serve(request, in::vault,
        [](CommandCall& call, VaultState& state) { call.resolve(vault_level(call.dirs(), state)); });
}

void change_level_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("masterPassword"), in::text("level"),
        [](CommandCall& call, VaultState& state, SecretString& password, SecretString& level) {
          // As in create_vault_handler, the level text is copied into a plain std::string and the
          // password is moved in.
          call.answer(change_level(call.dirs(), state, std::move(password), std::string(level.view())));
        });
}

void change_master_password_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("current"), in::text("new"),
        [](CommandCall& call, VaultState& state, SecretString& current, SecretString& next) {
          // The current and new passwords are moved into change_master_password, which wipes them
          // on every path.
          call.answer(change_master_password(call.dirs(), state, std::move(current), std::move(next)));
        });
}

void reset_master_password_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("new"), [](CommandCall& call, VaultState& state, SecretString& next) {
    // Only the new password is read. The current one is not asked for after a recovery unlock.
    call.answer(reset_master_password(call.dirs(), state, std::move(next)));
  });
}

void setup_recovery_handler(CommandRequest& request) {
  // The answer carries the new recovery key text produced by setup_recovery.
  serve(request, in::vault,
        [](CommandCall& call, VaultState& state) { call.answer(setup_recovery(call.dirs(), state)); });
}

void remove_recovery_handler(CommandRequest& request) {
  serve(request, in::vault,
        [](CommandCall& call, VaultState& state) { call.answer(remove_recovery(call.dirs(), state)); });
}

void has_recovery_handler(CommandRequest& request) {
  // Asks the open vault and resolves a plain bool, which is false while locked.
  // vault_has_recovery_handler below reads the file instead.
  serve(request, in::vault, [](CommandCall& call, VaultState& state) { call.resolve(has_recovery(state)); });
}

void vault_has_recovery_handler(CommandRequest& request) {
  // Reads the vault file through the folders, so it can answer while the vault is locked.
  CommandCall call(request);
  call.answer(vault_has_recovery(call.dirs()));
}

// --- Where the vault file is ---

void vault_location_handler(CommandRequest& request) {
  CommandCall call(request);
  // The location comes from the folders alone, without VaultState.
  call.answer(vault_location(call.dirs()));
}

void change_vault_location_handler(CommandRequest& request) {
  // Takes the dialog service along with the vault, as the new location is chosen in a dialog.
  serve(request, in::vault, in::dialogs, [](CommandCall& call, VaultState& state, DialogService& dialogs) {
    call.answer(change_vault_location(call.dirs(), state, dialogs));
  });
}

}  // namespace keldra
