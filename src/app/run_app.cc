// The desktop program: single instance, services, the record built on its
// own thread, then the window, the tray and the event loop.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/app_library.h"
#include "app/app_main.h"
#include "app/context_thread.h"
#include "app/first_run.h"
#include "app/host_renewal.h"
#include "lib/app_dirs.h"
#include "lib/bridge.h"
#include "lib/commands_layer.h"
#include "platform/app_dirs.h"
#include "platform/autostart.h"
#include "platform/gtk_services.h"
#include "platform/instance_lock.h"
#include "platform/page_host.h"
#include "platform/tray.h"

namespace keldra {

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  _exit(kLaunchFailureStatus);
}

std::filesystem::path current_exe() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

// The tray's items relabelled before the tray exists are dropped, like a
// failed relabelling.
class TrayHandle : public TrayService {
 public:
  Tray* tray = nullptr;
  void set_labels(std::string_view show, std::string_view quit) override {
    if (tray != nullptr) tray->set_labels(show, quit);
  }
};

struct Shell {
  int argc = 0;
  char** argv = nullptr;
  const AppSeams* seams = nullptr;
  GtkApplication* app = nullptr;
  std::optional<AppContext> context;
  AppDirs dirs;
  std::filesystem::path data_dir;
  GtkClipboardService* clipboard = nullptr;
  std::unique_ptr<GtkDialogService> dialogs;
  std::unique_ptr<XdgAutostart> autostart;
  std::unique_ptr<GtkWindowService> window_service;
  TrayHandle tray_handle;
  Services services;
  std::unique_ptr<CommandLayer> layer;
  CommandHandler dispatcher;
  std::unique_ptr<PageHost> host;
  std::unique_ptr<Tray> tray;
  bool activated = false;
  int status = 0;
};

void show_main_window(Shell& shell) {
  if (shell.host) shell.host->show();
}

void on_tray_menu_event(Shell& shell, std::string_view id) {
  if (id == kTrayShowId) {
    show_main_window(shell);
  } else if (id == kTrayQuitId) {
    shell.status = 0;
    g_application_quit(G_APPLICATION(shell.app));
  }
}

// The bridge server on a thread of its own for the process's life; the
// browser's "clipclear" starts the clipboard's delayed clear.
bool start_bridge_server(Shell& shell) {
  CommandLayer& layer = *shell.layer;
  GtkClipboardService* clipboard = shell.clipboard;
  auto handler = make_bridge_handler(layer.vault(), layer.pairing(), shell.dirs, [clipboard] {
    clipboard->schedule_clear();
  });
  try {
    std::thread(pipe_server_thread, std::move(handler), std::ref(layer.bridge())).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Runs once the loop exists and the window has been created hidden.
std::expected<void, std::string> setup_app(Shell& shell) {
  auto tray = Tray::create([&shell](std::string_view id) { on_tray_menu_event(shell, id); }, shell.context->window_icon,
                           shell.data_dir / "icons");
  if (!tray) return std::unexpected(tray.error());
  shell.tray = std::move(*tray);
  shell.tray_handle.tray = shell.tray.get();

  enable_autostart_on_first_run(*shell.autostart, shell.dirs);
  if (const std::filesystem::path exe = current_exe(); !exe.empty()) renew_host_registration(exe, shell.data_dir);
  if (!start_bridge_server(shell)) return std::unexpected("bridge server thread");
  if (!has_startup_flag(shell.argc, shell.argv)) show_main_window(shell);
  return {};
}

void on_activate(GApplication*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.activated) {  // a second launch handed over to us
    show_main_window(shell);
    return;
  }
  shell.activated = true;
  g_application_hold(G_APPLICATION(shell.app));
  const char* automation = std::getenv("KELDRA_AUTOMATION");
  HostOptions options{shell.data_dir, automation != nullptr && std::string_view(automation) == "1"};
  shell.host = std::make_unique<PageHost>(shell.app, *shell.context, shell.dispatcher, options);
  if (auto setup = setup_app(shell); !setup) fail(std::string(kLaunchError) + ": " + setup.error());
}

}  // namespace

int run_app(int argc, char** argv, const AppSeams& seams) {
  // Drawn without compositing, nothing in the program draws with GL: told so
  // before it starts, GDK does not load the GL drivers to choose its visuals
  // (most of its start-up time). Set first, before this process starts
  // threads; the engine's processes inherit it and draw without GL anyway.
  if (!draws_with_compositing()) g_setenv("GDK_GL", "disable", FALSE);
  static Shell shell;  // lives until _exit; the loop's callbacks reach it
  shell.argc = argc;
  shell.argv = argv;
  shell.seams = &seams;

  // Single instance first: a second launch hands over before anything exists.
  static std::optional<InstanceLock> lock;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  shell.app = gtk_application_new(kAppId, bus != nullptr ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  char* args0[] = {argv[0], nullptr};  // our arguments are not GLib options
  if (bus == nullptr) {
    auto data = app_data_dir(AppDirs{});
    if (!data) fail(std::string(kLaunchError) + ": application data folder");
    auto held = InstanceLock::acquire(runtime_dir(*data) / "com.dalbek.keldra.lock");
    if (!held && held.error() == InstanceLockError::Held) return 0;
    if (!held) fail(std::string(kLaunchError) + ": instance lock");
    lock.emplace(std::move(*held));
  } else {
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(shell.app), nullptr, &error))
      fail(std::string(kLaunchError) + ": " + (error != nullptr ? error->message : "registration"));
    if (g_application_get_is_remote(G_APPLICATION(shell.app))) {
      g_application_activate(G_APPLICATION(shell.app));
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      return 0;
    }
  }

  auto data_dir = app_data_dir(shell.dirs);
  if (!data_dir) fail(std::string(kLaunchError) + ": application data folder");
  shell.data_dir = *data_dir;

  // Services, in the order the command layer expects them.
  shell.clipboard = new GtkClipboardService();  // its clearing thread runs for the process's life
  shell.dialogs = std::make_unique<GtkDialogService>();
  auto config_dir = user_config_dir();
  shell.autostart = std::make_unique<XdgAutostart>(config_dir ? *config_dir / "autostart" : std::filesystem::path(),
                                                   current_exe(), std::vector<std::string>{"--startup"});
  shell.window_service = std::make_unique<GtkWindowService>([] { return shell.host ? shell.host->window() : nullptr; },
                                                            [] { show_main_window(shell); });
  shell.services = Services{shell.clipboard,    shell.autostart.get(),      shell.dialogs.get(),
                            &shell.tray_handle, shell.window_service.get(), shell.data_dir};
  shell.layer = std::make_unique<CommandLayer>(shell.services, shell.dirs);
  shell.dispatcher = shell.layer->handler();
  if (seams.observe_dispatcher) shell.dispatcher = seams.observe_dispatcher(std::move(shell.dispatcher));

  auto context = build_context_on_thread(AssetProvider::embedded());
  if (!context) fail(context.error().message);
  shell.context.emplace(std::move(*context));

  if (!gtk_init_check(nullptr, nullptr)) fail(std::string(kLaunchError) + ": cannot open display");
  g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
  const int status = g_application_run(G_APPLICATION(shell.app), 1, args0);
  shell.host.reset();  // lets the web view hand its data to disk
  std::fflush(nullptr);
  // Workers may be waiting for the loop that just ended: leave without
  // joining them.
  _exit(status != 0 ? kLaunchFailureStatus : shell.status);
}

}  // namespace keldra
