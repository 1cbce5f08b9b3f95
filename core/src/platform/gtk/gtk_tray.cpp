#include "platform/gtk/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

namespace varnel::platform::gtk {
namespace {

constexpr const char* kItemKey = "varnel-tray-item";
constexpr const char* kIconName = "varnel-tray";

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(const std::string& icon_png, ItemHandler on_item) {
  if (icon_png.empty()) return fail("the application has no default window icon");
  std::unique_ptr<Tray> tray(new Tray());
  tray->on_item_ = std::move(on_item);

  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp("varnel-tray-XXXXXX", &error);
  if (folder == nullptr) {
    std::string why = error != nullptr ? error->message : "cannot create the tray icon folder";
    g_clear_error(&error);
    return fail(why);
  }
  tray->icon_folder_ = folder;
  g_free(folder);
  {
    std::ofstream file(tray->icon_folder_ / (std::string(kIconName) + ".png"), std::ios::binary);
    file.write(icon_png.data(), static_cast<std::streamsize>(icon_png.size()));
    if (!file) return fail("cannot write the tray icon");
  }

  tray->menu_ = gtk_menu_new();
  if (tray->menu_ == nullptr) return fail("cannot create the tray menu");
  g_object_ref_sink(tray->menu_);
  for (const auto& item : kTrayMenuItems) {
    const std::string label(item.label);
    GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
    if (widget == nullptr) return fail("cannot create the tray menu item " + std::string(item.id));
    g_object_set_data_full(G_OBJECT(widget), kItemKey, g_strndup(item.id.data(), item.id.size()),
                           g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(&Tray::activated), tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
  }
  gtk_widget_show_all(tray->menu_);

  const std::string id(kTrayIconId);
  tray->indicator_ = app_indicator_new_with_path(
      id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray->icon_folder_.c_str());
  if (tray->indicator_ == nullptr) return fail("cannot create the tray icon");
  const std::string tooltip(kTrayTooltip);
  app_indicator_set_title(tray->indicator_, tooltip.c_str());
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

void Tray::activated(GtkWidget* item, void* self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemKey));
  auto* tray = static_cast<Tray*>(self);
  if (id != nullptr && tray->on_item_) tray->on_item_(id);
}

Tray::~Tray() {
  if (indicator_ != nullptr) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (!icon_folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(icon_folder_, ignored);
  }
}

}  // namespace varnel::platform::gtk
