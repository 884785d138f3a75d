// The authenticator store's commands. Its operations map their own failures
// to codes; the handlers only read, call and answer.
#include "lib/handlers.h"
#include "lib/handlers_call.h"
#include "totp/store.h"

namespace keldra {

void totp_exists_handler(CommandRequest& request) {
  CommandCall call(request);
  call.answer(totp_exists(call.data_dir()));
}

void totp_is_unlocked_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  call.resolve(totp_is_unlocked(*state));
}

void create_totp_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  auto password = call.text("masterPassword");
  if (!password) return;
  auto with_recovery = call.flag("withRecovery");
  if (!with_recovery) return;  // the password read above is wiped as it goes
  call.answer(create_totp(call.data_dir(), *state, std::move(*password), *with_recovery));
}

void unlock_totp_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  auto password = call.text("masterPassword");
  if (!password) return;
  call.answer(unlock_totp(call.data_dir(), *state, std::move(*password)));
}

void lock_totp_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  lock_totp(*state);
  call.resolve_null();
}

void change_totp_master_password_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  auto current = call.text("current");
  if (!current) return;
  auto next = call.text("new");
  if (!next) return;
  call.answer(change_totp_master_password(call.data_dir(), *state, std::move(*current), std::move(*next)));
}

void unlock_totp_recovery_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  auto recovery = call.text("recovery");
  if (!recovery) return;
  call.answer(unlock_totp_recovery(call.data_dir(), *state, std::move(*recovery)));
}

void reset_totp_master_password_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  auto next = call.text("new");
  if (!next) return;
  call.answer(reset_totp_master_password(call.data_dir(), *state, std::move(*next)));
}

void setup_totp_recovery_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  call.answer(setup_totp_recovery(call.data_dir(), *state));
}

void remove_totp_recovery_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  call.answer(remove_totp_recovery(call.data_dir(), *state));
}

void has_totp_recovery_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  call.resolve(has_totp_recovery(*state));
}

void totp_has_recovery_handler(CommandRequest& request) {
  CommandCall call(request);
  call.answer(totp_has_recovery(call.data_dir()));
}

void list_totp_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  call.answer(list_totp(*state));
}

void add_totp_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  auto input = call.value("input", read_totp_input);
  if (!input) return;
  call.answer(add_totp(call.data_dir(), *state, std::move(*input)));
}

void delete_totp_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  auto id = call.text("id");
  if (!id) return;
  call.answer(delete_totp(call.data_dir(), *state, id->view()));
}

void totp_codes_handler(CommandRequest& request) {
  CommandCall call(request);
  TotpState* state = call.state(call.app().states.totp);
  if (state == nullptr) return;
  call.answer(totp_codes(*state));
}

}  // namespace keldra
