// The vault's own commands: creating, opening and closing it, its level and
// keys, its location, its entries, groups and paired browsers.
#include "lib/handlers.h"
#include "lib/backup_commands.h"
#include "lib/bridge.h"
#include "lib/handlers_call.h"
#include "lib/level_commands.h"
#include "lib/vault_commands.h"

namespace keldra {

namespace {

// The vault state, or nullptr once the call was rejected.
VaultState* vault_state(CommandCall& call) { return call.state(call.app().states.vault); }

}  // namespace

// --- Access ---

void create_vault_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto password = call.text("masterPassword");
  if (!password) return;
  auto level = call.text("level");
  if (!level) return;
  auto with_recovery = call.flag("withRecovery");
  if (!with_recovery) return;  // the password read above is wiped as it goes
  call.answer(create_vault(call.dirs(), *state, std::move(*password), std::string(level->view()), *with_recovery));
}

void unlock_vault_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto password = call.text("masterPassword");
  if (!password) return;
  call.answer(unlock_vault(call.dirs(), *state, std::move(*password)));
}

void unlock_vault_recovery_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto recovery = call.text("recovery");
  if (!recovery) return;
  call.answer(unlock_vault_recovery(call.dirs(), *state, std::move(*recovery)));
}

void lock_vault_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  lock_vault(*state);
  call.resolve_null();
}

void is_unlocked_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  call.resolve(is_unlocked(*state));
}

void vault_exists_handler(CommandRequest& request) {
  CommandCall call(request);
  call.answer(vault_exists(call.dirs()));
}

// --- Entries ---

void list_entries_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  // Written under the lock straight from the entries: no copies of them.
  SecretString out;
  json::Writer w(out);
  auto read = state->read_entries([&](std::span<const Entry> entries) { write_entry_list(w, out, entries); });
  if (!read) return call.reject(vault_error_code(read.error()));
  call.resolve_written(w, std::move(out));
}

void reveal_password_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto id = call.text("id");
  if (!id) return;
  call.answer(reveal_password(*state, id->view()));
}

void add_entry_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto input = call.value("input", read_entry_input);
  if (!input) return;
  call.answer(add_entry(call.dirs(), *state, std::move(*input)));
}

void update_entry_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto id = call.text("id");
  if (!id) return;
  auto input = call.value("input", read_entry_input);
  if (!input) return;
  call.answer(update_entry(call.dirs(), *state, id->view(), std::move(*input)));
}

void delete_entry_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto id = call.text("id");
  if (!id) return;
  call.answer(delete_entry(call.dirs(), *state, id->view()));
}

void toggle_favorite_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto id = call.text("id");
  if (!id) return;
  call.answer(toggle_favorite(call.dirs(), *state, id->view()));
}

void regenerate_password_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto id = call.text("id");
  if (!id) return;
  call.answer(regenerate_password(call.dirs(), *state, id->view()));
}

// --- Groups and order ---

void list_groups_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  call.answer(state->list_groups());
}

void list_group_favorites_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  call.answer(state->list_group_favorites());
}

void toggle_group_favorite_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto name = call.text("name");
  if (!name) return;
  call.answer(toggle_group_favorite(call.dirs(), *state, name->view()));
}

void reorder_entries_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto order = call.value("order", read_entry_order_list);
  if (!order) return;
  call.answer(reorder_entries(call.dirs(), *state, std::move(*order)));
}

void reorder_groups_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto order = call.value("order", read_text_list);
  if (!order) return;
  call.answer(reorder_groups(call.dirs(), *state, std::move(*order)));
}

void create_group_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto name = call.text("name");
  if (!name) return;
  call.answer(create_group(call.dirs(), *state, name->view()));
}

void rename_group_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto from = call.text("from");
  if (!from) return;
  auto to = call.text("to");
  if (!to) return;
  call.answer(rename_group(call.dirs(), *state, from->view(), to->view()));
}

void delete_group_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto name = call.text("name");
  if (!name) return;
  call.answer(delete_group(call.dirs(), *state, name->view()));
}

// --- Paired browsers ---

void bridge_pair_handler(CommandRequest& request) {
  CommandCall call(request);
  Pairing* pairing = call.state(call.app().states.pairing);
  if (pairing == nullptr) return;
  call.answer(bridge_pair(*pairing));
}

void bridge_revoke_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto id = call.text("id");
  if (!id) return;
  call.answer(bridge_revoke(call.dirs(), *state, id->view()));
}

void bridge_list_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  call.answer(state->bridge_list());
}

// --- Level, master password and recovery key ---

void vault_level_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  call.resolve(vault_level(call.dirs(), *state));
}

void change_level_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto password = call.text("masterPassword");
  if (!password) return;
  auto level = call.text("level");
  if (!level) return;  // the password read above is wiped as it goes
  call.answer(change_level(call.dirs(), *state, std::move(*password), std::string(level->view())));
}

void change_master_password_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto current = call.text("current");
  if (!current) return;
  auto next = call.text("new");
  if (!next) return;
  call.answer(change_master_password(call.dirs(), *state, std::move(*current), std::move(*next)));
}

void reset_master_password_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  auto next = call.text("new");
  if (!next) return;
  call.answer(reset_master_password(call.dirs(), *state, std::move(*next)));
}

void setup_recovery_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  call.answer(setup_recovery(call.dirs(), *state));
}

void remove_recovery_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  call.answer(remove_recovery(call.dirs(), *state));
}

void has_recovery_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  call.resolve(has_recovery(*state));
}

void vault_has_recovery_handler(CommandRequest& request) {
  CommandCall call(request);
  call.answer(vault_has_recovery(call.dirs()));
}

// --- Where the vault file is ---

void vault_location_handler(CommandRequest& request) {
  CommandCall call(request);
  call.answer(vault_location(call.dirs()));
}

void change_vault_location_handler(CommandRequest& request) {
  CommandCall call(request);
  VaultState* state = vault_state(call);
  if (state == nullptr) return;
  DialogService* dialogs = call.dialogs();
  if (dialogs == nullptr) return;
  call.answer(change_vault_location(call.dirs(), *state, *dialogs));
}

}  // namespace keldra
