#pragma once

// The desktop services on GTK: clipboard, file dialogs, the window "main".
// Every call hands its work to the main loop and waits for it.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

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
  ~GtkWindowService() override;
  GtkWindowService(const GtkWindowService&) = delete;
  GtkWindowService& operator=(const GtkWindowService&) = delete;
  std::expected<void, ServiceError> set_level_icon(std::string_view level, std::string_view theme) override;
  void show() override;

 private:
  GdkPixbuf* decoded_icon(std::span<const std::uint8_t> png);

  std::function<GtkWindow*()> window_;
  std::function<void()> show_;
  std::mutex icon_mu_;
  const std::uint8_t* icon_png_ = nullptr;  // the file icon_ was decoded from
  GdkPixbuf* icon_ = nullptr;
  const std::uint8_t* shown_icon_ = nullptr;  // the file the window shows; the loop's own
};

}  // namespace keldra
