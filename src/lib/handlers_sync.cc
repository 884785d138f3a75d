// Folder sync between devices.
#include "lib/handlers.h"
#include "lib/handlers_call.h"
#include "lib/sync_commands.h"

namespace keldra {

void sync_status_handler(CommandRequest& request) {
  CommandCall call(request);
  auto status = sync_status(call.dirs());
  // The error text from sync_status is passed on unchanged.
  if (!status) return call.reject(status.error());
  // The status is written with a PlainWriter into a std::string, and resolve_json then copies it
  // into a SecretString.
  std::string text;
  json::PlainWriter w(text);
  write_sync_status(w, *status);
  if (auto ok = w.status(); !ok) return call.reject(reason_text(ok.error()));
  call.resolve_json(text);
}

void sync_enable_handler(CommandRequest& request) {
  serve(request, in::vault, in::dialogs, [](CommandCall& call, VaultState& state, DialogService& dialogs) {
    call.answer(sync_enable(call.dirs(), state, dialogs));
  });
}

void sync_disable_handler(CommandRequest& request) {
  CommandCall call(request);
  // It needs only the folders, not the vault state or dialogs.
  call.answer(sync_disable(call.dirs()));
}

void sync_now_handler(CommandRequest& request) {
  serve(request, in::vault, [](CommandCall& call, VaultState& state) { call.answer(sync_now(call.dirs(), state)); });
}

void sync_join_handler(CommandRequest& request) {
  // The readers run in order: vault, then masterPassword, then dialogs.
  serve(request, in::vault, in::text("masterPassword"), in::dialogs,
        [](CommandCall& call, VaultState& state, SecretString& password, DialogService& dialogs) {
          // The password is moved into sync_join, so the handler's copy is left empty afterwards.
          call.answer(sync_join(call.dirs(), state, std::move(password), dialogs));
        });
}

}  // namespace keldra
