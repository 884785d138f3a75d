#pragma once

// The desktop services that the command layer reaches. The Linux layer
// (src/platform) implements them; tests put in their own. Every call may
// come from a command worker and blocks until done; none may be made while
// holding a store lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace keldra {

enum class ServiceError : std::uint8_t {
  Failed,       // the system refused
  Unavailable,  // the service is not running (no display, shutting down)
};

class ClipboardService {
 public:
  virtual ~ClipboardService() = default;
  // Replaces the clipboard text. A `secret` copy is also marked for
  // clipboard histories to skip.
  virtual std::expected<void, ServiceError> write_text(std::string_view text, bool secret) = 0;
  // Writes the empty text.
  virtual std::expected<void, ServiceError> clear() = 0;
  // Empties the clipboard 20 seconds from now, whatever it then holds.
  // Returns at once; requests neither cancel nor postpone each other.
  virtual void schedule_clear() = 0;
};

class AutostartService {
 public:
  virtual ~AutostartService() = default;
  virtual std::expected<bool, ServiceError> is_enabled() = 0;
  // Starts the program at login with the argument "--startup".
  virtual std::expected<void, ServiceError> enable() = 0;
  virtual std::expected<void, ServiceError> disable() = 0;
};

struct FileFilter {
  std::string name;                     // "CSV"
  std::vector<std::string> extensions;  // {"csv"}
};

// Native dialogs; each blocks the calling worker until the user answers.
// Nothing means the user cancelled.
class DialogService {
 public:
  virtual ~DialogService() = default;
  virtual std::expected<std::optional<std::filesystem::path>, ServiceError> pick_folder() = 0;
  virtual std::expected<std::optional<std::filesystem::path>, ServiceError> open_file(const FileFilter& filter) = 0;
  virtual std::expected<std::optional<std::filesystem::path>, ServiceError> save_file(
      const FileFilter& filter, std::string_view suggested_name) = 0;
};

// The tray's two menu items ("tray-show", "tray-quit").
class TrayService {
 public:
  virtual ~TrayService() = default;
  // Each text set as given; a failure of one does not stop the other.
  virtual void set_labels(std::string_view show, std::string_view quit) = 0;
};

// The window "main" that the page runs in.
class WindowService {
 public:
  virtual ~WindowService() = default;
  // The icon of the level ("parano", "fort", other) on the tile of the theme
  // ("light", other); exact comparisons.
  virtual std::expected<void, ServiceError> set_level_icon(std::string_view level, std::string_view theme) = 0;
  // Show, unminimize and focus; failures ignored.
  virtual void show() = 0;
};

// What the host hands to the command layer.
struct Services {
  ClipboardService* clipboard = nullptr;
  AutostartService* autostart = nullptr;
  DialogService* dialogs = nullptr;
  TrayService* tray = nullptr;
  WindowService* window = nullptr;
  std::filesystem::path app_data_dir;  // created, 0700
};

// One command call of the page: answered exactly once, from any thread.
// `ok` false carries the rejection text ("e.locked", "Command x not found");
// `ok` true carries the JSON value.
using CommandReply = std::function<void(bool ok, SecretString payload)>;

// The command dispatcher as the page host sees it. Called on a worker thread
// with the command name and the JSON text of its arguments object.
using CommandHandler = std::function<void(std::string name, SecretString args_json, CommandReply reply)>;

}  // namespace keldra
