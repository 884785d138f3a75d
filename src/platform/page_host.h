#pragma once

// Window "main" and its web view: the page served from the embedded assets
// on the app origin, the page's command calls handed to the dispatcher (which
// queues them for its own workers, or answers at once a read of state held in
// memory, and never blocks the loop), and the window operations the page may
// use.

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "config/app_context.h"
#include "lib/services.h"

namespace keldra {

struct HostOptions {
  std::filesystem::path data_dir;  // the application data folder
  bool automation = false;         // let a WebDriver session drive the view
};

// Accelerated compositing costs the web process tens of MiB and, on the
// machines measured, made start-up and scrolling the long list slower, not
// faster: the page is drawn without it unless the engine's own
// WEBKIT_FORCE_COMPOSITING_MODE asks for it.
bool draws_with_compositing();

class PageHost {
 public:
  // Creates the window hidden and starts loading the page. The context must
  // outlive the host.
  PageHost(GtkApplication* app, const AppContext& context, CommandHandler handler, HostOptions options);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  GtkWindow* window() const;
  // Show, unminimize, focus (the window comes forward even if shown).
  void show();
  void hide();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldra
