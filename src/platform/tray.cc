#include "platform/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "base/file.h"
#include "platform/main_thread.h"

namespace keldra {

struct Tray::Impl {
  std::function<void(std::string_view)> on_item;
  GtkWidget* menu = nullptr;
  GtkWidget* show_item = nullptr;
  GtkWidget* quit_item = nullptr;
  AppIndicator* indicator = nullptr;
};

namespace {

void activate_cb(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<Tray::Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "keldra-id"));
  if (id != nullptr) impl->on_item(id);
}

GtkWidget* make_item(Tray::Impl* impl, const char* id, const char* label) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  if (item == nullptr) return nullptr;
  g_object_set_data(G_OBJECT(item), "keldra-id", const_cast<char*>(id));
  g_signal_connect(item, "activate", G_CALLBACK(activate_cb), impl);
  gtk_widget_show(item);
  return item;
}

// The icon as a PNG file in a private folder, named by its absolute path;
// empty when it cannot be written (the tray then shows a stock icon).
std::string write_icon(std::span<const std::uint8_t> rgba, const std::filesystem::path& dir) {
  if (rgba.size() != 32 * 32 * 4 || !make_dirs(dir, 0700)) return {};
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
  const std::string file = (dir / "keldra-tray.png").string();
  const bool ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok ? file : "";
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(std::function<void(std::string_view)> on_item,
                                                               std::span<const std::uint8_t> icon_rgba,
                                                               const std::filesystem::path& icon_dir) {
  auto impl = std::make_unique<Impl>();
  impl->on_item = std::move(on_item);
  impl->show_item = make_item(impl.get(), kTrayShowId, "Ouvrir Keldra");
  impl->quit_item = make_item(impl.get(), kTrayQuitId, "Quitter");
  if (impl->show_item == nullptr || impl->quit_item == nullptr) return std::unexpected("tray menu items");
  impl->menu = gtk_menu_new();
  if (impl->menu == nullptr) return std::unexpected("tray menu");
  g_object_ref_sink(impl->menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), impl->show_item);
  gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), impl->quit_item);

  const std::string icon = write_icon(icon_rgba, icon_dir);
  // No icon theme path: the indicator's fallback to a status icon (when no
  // tray host runs) mishandles one and reads past the search-path list.
  impl->indicator = app_indicator_new("keldra-tray", icon.empty() ? "dialog-password" : icon.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (impl->indicator == nullptr) return std::unexpected("tray icon");
  app_indicator_set_title(impl->indicator, "Keldra");
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  // Tray hosts do not deliver a plain left click; the secondary activation
  // (middle click) shows the window like the menu's first item.
  app_indicator_set_secondary_activate_target(impl->indicator, impl->show_item);
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() {
  if (impl_->indicator != nullptr) g_object_unref(impl_->indicator);
  if (impl_->menu != nullptr) g_object_unref(impl_->menu);
}

void Tray::set_labels(std::string_view show, std::string_view quit) {
  const std::string s(show), q(quit);
  run_on_main_sync([&] {
    gtk_menu_item_set_label(GTK_MENU_ITEM(impl_->show_item), s.c_str());
    gtk_menu_item_set_label(GTK_MENU_ITEM(impl_->quit_item), q.c_str());
  });
}

}  // namespace keldra
