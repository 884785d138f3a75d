#pragma once

// Hand-over of work to the GTK main loop.

#include <functional>

namespace keldra {

// Queues `fn` on the main loop and returns at once.
void run_on_main(std::function<void()> fn);

// Runs `fn` on the main loop and waits for it; runs it directly when called
// on the main thread. Callers must hold no store lock.
void run_on_main_sync(const std::function<void()>& fn);

}  // namespace keldra
