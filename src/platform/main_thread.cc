/*
 * Moves work onto the default GLib main context. run_on_main queues a heap copy of the function,
 * and run_on_main_sync adds a promise so the caller can wait for it.
 */
#include "platform/main_thread.h"

#include <glib.h>

#include <future>

namespace keldra {

namespace {

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main(std::function<void()> fn) {
  // The heap copy runs once, and destroy deletes it when the source is removed.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

void run_on_main_sync(const std::function<void()>& fn) {
  // On the owning thread the function runs directly, because queueing it there and then waiting
  // would never return.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  std::promise<void> done;
  std::future<void> wait = done.get_future();
  // Capturing by reference is sound because wait.get blocks until the function has run.
  run_on_main([&fn, &done] {
    fn();
    done.set_value();
  });
  wait.get();
}

}  // namespace keldra
