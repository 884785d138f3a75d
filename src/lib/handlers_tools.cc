// The generator, the version, and the browser registration commands.
#include "lib/handlers.h"
#include "lib/handlers_call.h"
#include "lib/native_host.h"
#include "pipe/server.h"
#include "update/update_config.h"
#include "vault/generator.h"

namespace keldra {

namespace {

// Shared body of the two generator commands. The options are read from the request's "options"
// field with `read` and passed to `generate`. A generator error is rejected with its
// gen_error_code, and a generated value is resolved as it is.
template <class Options, class Read, class Generate>
void run_generator(CommandRequest& request, Read&& read, Generate&& generate) {
  serve(request, in::value("options", read), [&](CommandCall& call, Options& options) {
    auto generated = generate(options);
    if (!generated) return call.reject(gen_error_code(generated.error()));
    call.resolve(*generated);
  });
}

}  // namespace

void generate_password_handler(CommandRequest& request) {
  run_generator<PasswordOptions>(request, read_password_options,
                                 [](const PasswordOptions& o) { return generate_password(o); });
}

void generate_passphrase_handler(CommandRequest& request) {
  run_generator<PassphraseOptions>(request, read_passphrase_options,
                                   [](const PassphraseOptions& o) { return generate_passphrase(o); });
}

// The version is a constant built into the program, so no request field is read and the command
// cannot fail.
void app_version_handler(CommandRequest& request) {
  CommandCall call(request);
  call.resolve(kAppVersion);
}

// The answer comes from the file system each time, from whether a browser's copy of the host
// manifest exists. No managed state is taken.
void bridge_installed_handler(CommandRequest& request) {
  CommandCall call(request);
  call.resolve(bridge_installed());
}

void bridge_serving_handler(CommandRequest& request) {
  // A relaxed load is enough here: the flag is only reported, and nothing else in this handler is
  // ordered against it.
  serve(request, in::state(&ManagedStates::bridge),
        [](CommandCall& call, Bridge& bridge) { call.resolve(bridge.serving_.load(std::memory_order_relaxed)); });
}

void bridge_install_handler(CommandRequest& request) {
  // The typed id is passed as it came. bridge_install trims it, lowercases it and checks it, and
  // answers "e.badExtensionId" when it does not fit.
  serve(request, in::text("extensionId"),
        [](CommandCall& call, SecretString& id) { call.answer(bridge_install(call.app().host, id.view())); });
}

void bridge_uninstall_handler(CommandRequest& request) {
  // Uninstalling needs no request field, only the host places of the running app.
  CommandCall call(request);
  call.answer(bridge_uninstall(call.app().host));
}

}  // namespace keldra
