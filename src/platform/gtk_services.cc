/*
 * Implements the clipboard, file dialog and window icon services on GTK. Each public method moves
 * its GTK work onto the main loop. Most do so through run_on_main_sync; dialogs are queued
 * instead, and the worker blocks on a future that the response handler fulfils. Clipboard text is
 * handed to GTK as heap data that the clipboard frees when it is replaced, and secret text also
 * offers a password hint target. Delayed clearing goes through a ClearScheduler that writes empty
 * text. Window icons are decoded off the loop into one cached image guarded by a mutex.
 */
#include "platform/gtk_services.h"

#include <future>
#include <string>

#include "base/secret.h"
#include "config/icons.h"
#include "platform/main_thread.h"

namespace keldra {

namespace {

// Clipboard-history tools skip a selection that offers this target.
constexpr char kPasswordHintTarget[] = "x-kde-passwordManagerHint";
// Info value handed back to clip_get to tell the hint target apart from the text targets, which
// are added with info 0.
constexpr guint kHintInfo = 0x4b454c;

// Owned by the clipboard once it is set; clip_clear frees it.
struct ClipText {
  SecretString text;
  bool secret = false;
};

void clip_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* clip = static_cast<const ClipText*>(data);
  // The hint target answers the fixed word secret as 8-bit data, without its terminating NUL.
  if (info == kHintInfo) {
    static const char kSecret[] = "secret";
    gtk_selection_data_set(selection, gdk_atom_intern_static_string(kPasswordHintTarget), 8,
                           reinterpret_cast<const guchar*>(kSecret), sizeof kSecret - 1);
    return;
  }
  // An empty text passes a literal empty string instead of the text's data pointer.
  gtk_selection_data_set_text(selection, clip->text.empty() ? "" : clip->text.data(),
                              static_cast<gint>(clip->text.size()));
}

void clip_clear(GtkClipboard*, gpointer data) { delete static_cast<ClipText*>(data); }

bool set_clipboard(std::string_view text, bool secret) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return false;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  if (secret) gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordHintTarget), 0, kHintInfo);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  auto* clip = new ClipText{SecretString(text), secret};
  const gboolean ok =
      gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n), clip_get, clip_clear, clip);
  // If GTK refuses the data, the clipboard never took the clip, so it is freed here.
  if (!ok) delete clip;
  gtk_target_table_free(targets, n);
  gtk_target_list_unref(list);
  return ok;
}

using PathResult = std::expected<std::optional<std::filesystem::path>, ServiceError>;

// A filter with no extensions adds nothing, which leaves the chooser unfiltered.
void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
  if (filter.extensions.empty()) return;
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, filter.name.c_str());
  for (const std::string& ext : filter.extensions) {
    // Patterns are case-sensitive; match the extension in any case.
    std::string pattern = "*.";
    // Each letter becomes a bracket holding both cases, and other characters stay as they are;
    // e.g. mp3 gives *.[mM][pP]3.
    for (char c : ext) {
      const char lo = static_cast<char>(g_ascii_tolower(c));
      const char up = static_cast<char>(g_ascii_toupper(c));
      if (lo == up)
        pattern += c;
      else
        pattern += std::string("[") + lo + up + "]";
    }
    gtk_file_filter_add_pattern(f, pattern.c_str());
  }
  gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
}

// Kept on the heap so that whichever path settles the promise, the dialog response or a failed
// creation, also deletes it.
struct DialogWait {
  std::promise<PathResult> result;
};

void response_cb(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* wait = static_cast<DialogWait*>(data);
  // Any response but accept, such as cancel or closing the dialog, yields an empty optional rather
  // than an error.
  PathResult result = std::optional<std::filesystem::path>();
  if (response == GTK_RESPONSE_ACCEPT) {
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name == nullptr)
      result = std::unexpected(ServiceError::Failed);  // not a local path
    else
      result = std::optional<std::filesystem::path>(name);
    g_free(name);
  }
  // Drops the reference taken by gtk_file_chooser_native_new.
  g_object_unref(dialog);
  wait->result.set_value(std::move(result));
  delete wait;
}

// Shown from the main loop; the calling worker waits for the answer.
PathResult run_dialog(GtkFileChooserAction action, const FileFilter* filter, std::string_view suggested) {
  auto* wait = new DialogWait;
  std::future<PathResult> answer = wait->result.get_future();
  const std::string name(suggested);
  // The filter pointer stays valid inside the lambda because the caller blocks on answer.get until
  // the promise is set.
  run_on_main([wait, action, filter, name] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
    if (dialog == nullptr) {
      wait->result.set_value(std::unexpected(ServiceError::Failed));
      delete wait;
      return;
    }
    if (filter != nullptr) add_filter(GTK_FILE_CHOOSER(dialog), *filter);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
      if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
    }
    g_signal_connect(dialog, "response", G_CALLBACK(response_cb), wait);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return answer.get();
}

// A PNG file's image, or null.
GdkPixbuf* decode_png(std::span<const std::uint8_t> png) {
  // The loader owns the decoded image, so the image is referenced before the loader is released.
  // Both the write and the close must succeed.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* image = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    if (image != nullptr) g_object_ref(image);
  } else {
    // The loader is closed on failure too, so it is finished before it is released.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return image;
}

}  // namespace

// The scheduler's callback discards the result of clear, which reaches the main loop through
// write_text.
GtkClipboardService::GtkClipboardService() : scheduler_([this] { (void)clear(); }, system_clock()) {}

std::expected<void, ServiceError> GtkClipboardService::write_text(std::string_view text, bool secret) {
  bool ok = false;
  // The lambda captures by reference; that holds because run_on_main_sync waits for it to finish.
  run_on_main_sync([&] { ok = set_clipboard(text, secret); });
  if (!ok) return std::unexpected(ServiceError::Failed);
  return {};
}

// Clearing replaces the clipboard with empty, non-secret text.
std::expected<void, ServiceError> GtkClipboardService::clear() { return write_text("", false); }

void GtkClipboardService::schedule_clear() { scheduler_.schedule(); }

PathResult GtkDialogService::pick_folder() { return run_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, ""); }

PathResult GtkDialogService::open_file(const FileFilter& filter) {
  return run_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, &filter, "");
}

PathResult GtkDialogService::save_file(const FileFilter& filter, std::string_view suggested_name) {
  return run_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, &filter, suggested_name);
}

GtkWindowService::GtkWindowService(std::function<GtkWindow*()> window, std::function<void()> show)
    : window_(std::move(window)), show_(std::move(show)) {}

GtkWindowService::~GtkWindowService() {
  if (icon_ != nullptr) g_object_unref(icon_);
}

std::expected<void, ServiceError> GtkWindowService::set_level_icon(std::string_view level, std::string_view theme) {
  const std::span<const std::uint8_t> png = level_icon_png(level, theme);
  // The icon is decoded before the hop to the main loop, so the loop itself does no decoding.
  GdkPixbuf* icon = decoded_icon(png);
  bool ok = false;
  run_on_main_sync([&] {
    GtkWindow* window = window_();
    if (window == nullptr || icon == nullptr) return;
    // The page sets the same icon several times while it starts.
    if (shown_icon_ != png.data()) gtk_window_set_icon(window, icon);
    shown_icon_ = png.data();
    ok = true;
  });
  // Drops the reference that decoded_icon returned; the cache and the window keep their own.
  if (icon != nullptr) g_object_unref(icon);
  if (!ok) return std::unexpected(ServiceError::Failed);
  return {};
}

// A 512-pixel icon takes milliseconds to decode: here, off the loop that the
// page's other calls wait for, and once for calls that come together. The
// image kept is the one the window holds anyway.
GdkPixbuf* GtkWindowService::decoded_icon(std::span<const std::uint8_t> png) {
  // Concurrent callers for the same icon wait here, and the first caller's decode serves the rest.
  std::lock_guard lock(icon_mu_);
  if (icon_png_ != png.data()) {
    GdkPixbuf* fresh = decode_png(png);
    // A failed decode leaves the previous cached image and its key unchanged.
    if (fresh == nullptr) return nullptr;
    if (icon_ != nullptr) g_object_unref(icon_);
    icon_ = fresh;
    icon_png_ = png.data();
  }
  // Returns a new reference, which the caller must release.
  return GDK_PIXBUF(g_object_ref(icon_));
}

void GtkWindowService::show() { run_on_main_sync(show_); }

}  // namespace keldra
