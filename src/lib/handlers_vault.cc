// Creating, opening and closing the vault, and the list and entry commands
// whose operations the vault state provides.
#include "lib/handlers.h"
#include "lib/bridge.h"
#include "lib/handlers_call.h"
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
  call.answer(state->list_entries());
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

}  // namespace keldra
