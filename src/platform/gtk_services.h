#pragma once

// The desktop services on GTK: clipboard, file dialogs, the window "main".
// Every call hands its work to the main loop and waits for it.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "lib/services.h"
#include "platform/clear_scheduler.h"

namespace keldra {

class GtkClipboardService : public ClipboardService {
 public:
  GtkClipboardService();
  std::expected<void, ServiceError> write_text(std::string_view text, bool secret) override;
  std::expected<void, ServiceError> clear() override;
  void schedule_clear() override;

 private:
  ClearScheduler scheduler_;
};

class GtkDialogService : public DialogService {
 public:
  std::expected<std::optional<std::filesystem::path>, ServiceError> pick_folder() override;
  std::expected<std::optional<std::filesystem::path>, ServiceError> open_file(const FileFilter& filter) override;
  std::expected<std::optional<std::filesystem::path>, ServiceError> save_file(const FileFilter& filter,
                                                                              std::string_view suggested_name) override;
};

class GtkWindowService : public WindowService {
 public:
  // `window` answers the window "main", or null before it exists.
  GtkWindowService(std::function<GtkWindow*()> window, std::function<void()> show);
  std::expected<void, ServiceError> set_level_icon(std::string_view level, std::string_view theme) override;
  void show() override;

 private:
  std::function<GtkWindow*()> window_;
  std::function<void()> show_;
  std::atomic<const std::uint8_t*> shown_icon_{nullptr};  // the level icon set last; changed on the loop only
};

}  // namespace keldra
