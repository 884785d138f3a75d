// The authenticator store's commands. Its operations map their own failures
// to codes; the handlers only read, call and answer.
#include "lib/handlers.h"
#include "lib/handlers_call.h"
#include "totp/store.h"

namespace keldra {

void totp_exists_handler(CommandRequest& request) {
  CommandCall call(request);
  // The store is checked in the data folder alone, so no in-memory TotpState is taken.
  call.answer(totp_exists(call.data_dir()));
}

void totp_is_unlocked_handler(CommandRequest& request) {
  // Resolved rather than answered, as the unlocked flag is a plain value with no failure code.
  serve(request, in::totp, [](CommandCall& call, TotpState& state) { call.resolve(totp_is_unlocked(state)); });
}

void create_totp_handler(CommandRequest& request) {
  serve(request, in::totp, in::text("masterPassword"), in::flag("withRecovery"),
        [](CommandCall& call, TotpState& state, SecretString& password, bool with_recovery) {
          // The password is moved in, so create_totp owns the secret from here. The recovery
          // choice comes from the "withRecovery" flag.
          call.answer(create_totp(call.data_dir(), state, std::move(password), with_recovery));
        });
}

void unlock_totp_handler(CommandRequest& request) {
  serve(request, in::totp, in::text("masterPassword"), [](CommandCall& call, TotpState& state, SecretString& password) {
    call.answer(unlock_totp(call.data_dir(), state, std::move(password)));
  });
}

void lock_totp_handler(CommandRequest& request) {
  serve(request, in::totp, [](CommandCall& call, TotpState& state) {
    // Locking gets no data folder and gives back nothing to check, so this command answers null
    // every time.
    lock_totp(state);
    call.resolve_null();
  });
}

void change_totp_master_password_handler(CommandRequest& request) {
  serve(request, in::totp, in::text("current"), in::text("new"),
        [](CommandCall& call, TotpState& state, SecretString& current, SecretString& next) {
          // Both the current and the new password are moved in. The store's operation, not this
          // handler, decides whether the current one matches.
          call.answer(change_totp_master_password(call.data_dir(), state, std::move(current), std::move(next)));
        });
}

void unlock_totp_recovery_handler(CommandRequest& request) {
  serve(request, in::totp, in::text("recovery"), [](CommandCall& call, TotpState& state, SecretString& recovery) {
    // The recovery text is moved in like a password and goes through the store's own recovery
    // unlock.
    call.answer(unlock_totp_recovery(call.data_dir(), state, std::move(recovery)));
  });
}

void reset_totp_master_password_handler(CommandRequest& request) {
  // Only the new password is read. This handler asks for no current password and checks no earlier
  // unlock itself.
  serve(request, in::totp, in::text("new"), [](CommandCall& call, TotpState& state, SecretString& next) {
    call.answer(reset_totp_master_password(call.data_dir(), state, std::move(next)));
  });
}

void setup_totp_recovery_handler(CommandRequest& request) {
  serve(request, in::totp,
        [](CommandCall& call, TotpState& state) { call.answer(setup_totp_recovery(call.data_dir(), state)); });
}

void remove_totp_recovery_handler(CommandRequest& request) {
  serve(request, in::totp,
        [](CommandCall& call, TotpState& state) { call.answer(remove_totp_recovery(call.data_dir(), state)); });
}

void has_totp_recovery_handler(CommandRequest& request) {
  // Asks the in-memory state and resolves a plain value. totp_has_recovery_handler below reads the
  // data folder instead and needs no state.
  serve(request, in::totp, [](CommandCall& call, TotpState& state) { call.resolve(has_totp_recovery(state)); });
}

void totp_has_recovery_handler(CommandRequest& request) {
  CommandCall call(request);
  // Works from the data folder alone, so it can answer without an unlocked store and may fail with
  // the store's code.
  call.answer(totp_has_recovery(call.data_dir()));
}

void list_totp_handler(CommandRequest& request) {
  serve(request, in::totp, [](CommandCall& call, TotpState& state) { call.answer(list_totp(state)); });
}

void add_totp_handler(CommandRequest& request) {
  serve(request, in::totp, in::value("input", read_totp_input),
        [](CommandCall& call, TotpState& state, TotpInput& input) {
          // The "input" field is parsed by read_totp_input before this runs. The parsed input is
          // then moved into add_totp.
          call.answer(add_totp(call.data_dir(), state, std::move(input)));
        });
}

void delete_totp_handler(CommandRequest& request) {
  serve(request, in::totp, in::text("id"), [](CommandCall& call, TotpState& state, SecretString& id) {
    // The id is only viewed, not moved. The view stays valid because the SecretString lives until
    // the lambda returns.
    call.answer(delete_totp(call.data_dir(), state, id.view()));
  });
}

void totp_codes_handler(CommandRequest& request) {
  // The codes come from the in-memory state only, with no data folder. Failures arrive through
  // answer with the store's own codes.
  serve(request, in::totp, [](CommandCall& call, TotpState& state) { call.answer(totp_codes(state)); });
}

}  // namespace keldra
