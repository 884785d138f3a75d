// Commands served by the desktop shell's services: clipboard, start at
// login, the window icon, the tray labels and the updater.
#include "lib/handlers.h"
#include "lib/handlers_call.h"
#include "lib/quiet_exit.h"
#include "update/updater.h"

namespace keldra {

// The id is read after the vault state, and the body gets both by reference.
void copy_password_handler(CommandRequest& request) {
  serve(request, in::vault, in::text("id"), [](CommandCall& call, VaultState& state, SecretString& id) {
    // The vault lock is held only while the password is copied out.
    auto password = state.password_of(id.view());
    // A missing entry or a locked vault is turned into the vault's own error code.
    if (!password) return call.reject(vault_error_code(password.error()));
    ClipboardService* clipboard = call.app().services.clipboard;
    // A missing clipboard service and a failed write both give "e.copyFailed". This command passes
    // true as write_text's second argument, and copy_text passes false.
    if (clipboard == nullptr || !clipboard->write_text(password->view(), true)) return call.reject("e.copyFailed");
    // The clear is scheduled only after a successful write.
    clipboard->schedule_clear();
    call.resolve_null();
  });
}

void copy_text_handler(CommandRequest& request) {
  serve(request, in::text("text"), [](CommandCall& call, SecretString& text) {
    ClipboardService* clipboard = call.app().services.clipboard;
    if (clipboard == nullptr || !clipboard->write_text(text.view(), false)) return call.reject("e.copyFailed");
    call.resolve_null();
  });
}

void clear_clipboard_handler(CommandRequest& request) {
  // It reads no parameters, so it builds the CommandCall directly instead of going through serve.
  CommandCall call(request);
  ClipboardService* clipboard = call.app().services.clipboard;
  if (clipboard == nullptr || !clipboard->clear()) return call.reject("e.internal");
  call.resolve_null();
}

void get_autostart_handler(CommandRequest& request) {
  CommandCall call(request);
  AutostartService* autostart = call.app().services.autostart;
  // A failed query reads as "not enabled".
  call.resolve(autostart != nullptr && autostart->is_enabled().value_or(false));
}

void set_autostart_handler(CommandRequest& request) {
  serve(request, in::flag("enabled"), [](CommandCall& call, bool enabled) {
    AutostartService* autostart = call.app().services.autostart;
    if (autostart == nullptr) return call.reject("e.internal");
    // Both branches must yield the same type, and done is then tested as a boolean.
    const auto done = enabled ? autostart->enable() : autostart->disable();
    if (!done) return call.reject("e.internal");
    call.resolve_null();
  });
}

void set_level_icon_handler(CommandRequest& request) {
  // The window is read first. A request without a calling window is rejected with a message naming
  // the command, before level or theme is read.
  serve(request, in::window, in::text("level"), in::text("theme"),
        [](CommandCall& call, WindowService& window, SecretString& level, SecretString& theme) {
          if (!window.set_level_icon(level.view(), theme.view())) return call.reject("e.internal");
          call.resolve_null();
        });
}

void update_tray_labels_handler(CommandRequest& request) {
  // The parameter name "labels" goes into the not-managed message if the tray state was never
  // registered.
  serve(request, in::state(&ManagedStates::labels, "labels"), in::text("show"), in::text("quit"),
        [](CommandCall& call, TrayService& labels, SecretString& show, SecretString& quit) {
          labels.set_labels(show.view(), quit.view());
          call.resolve_null();
        });
}

void check_update_handler(CommandRequest& request) {
  CommandCall call(request);
  call.answer(check_update(call.app().updater));
}

void install_update_handler(CommandRequest& request) {
  CommandCall call(request);
  AppHandle& app = call.app();
  // The settings are copied, so the launcher override never changes app.updater. The local
  // launcher lives only for the install_update call below.
  UpdaterSettings settings = app.updater;
  // Wraps the configured launcher, or system_launcher when none is set, together with the vault
  // state.
  QuietExitLauncher launcher(settings.launcher != nullptr ? *settings.launcher : system_launcher(), *app.states.vault);
  settings.launcher = &launcher;
  call.answer(install_update(settings));
}

}  // namespace keldra
