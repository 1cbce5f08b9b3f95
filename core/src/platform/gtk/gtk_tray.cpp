#include "platform/gtk/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include "base/exit_cleanup.hpp"

namespace varnel::platform::gtk {
namespace {

constexpr const char* kItemKey = "varnel-tray-item";
constexpr const char* kIconName = "varnel-tray";

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// How often the tray looks again while the host is there and the icon is not registered: the
// library registers within a few bus round trips, so a first look after this long finds it done.
constexpr guint kCheckMilliseconds = 100;

// The library's item object path: its menu's object path without the trailing "/Menu".
std::string item_path_of(AppIndicator* indicator) {
  GObject* server = nullptr;
  g_object_get(indicator, "dbus-menu-server", &server, nullptr);
  if (server == nullptr) return {};
  gchar* menu_path = nullptr;
  g_object_get(server, "dbus-object", &menu_path, nullptr);
  g_object_unref(server);
  std::string path = menu_path != nullptr ? menu_path : "";
  g_free(menu_path);
  const std::string suffix = "/Menu";
  if (path.size() <= suffix.size() ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return {};
  return path.substr(0, path.size() - suffix.size());
}

// Whether the library has put its item object on the connection yet: a second object with the
// item's interface on the same path is refused only while the library's is there.
bool item_exported(GDBusConnection* bus, const std::string& path) {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.kde.StatusNotifierItem'/></node>", nullptr);
  if (node == nullptr) return false;
  GError* error = nullptr;
  const guint probe = g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0],
                                                        nullptr, nullptr, nullptr, &error);
  if (probe != 0) {
    g_dbus_connection_unregister_object(bus, probe);
    return false;
  }
  const bool exists = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS);
  g_clear_error(&error);
  return exists;
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(const TraySpec& spec, const std::string& icon_png,
                                           ItemHandler on_item, ShownHandler shown) {
  if (icon_png.empty()) return fail("the application has no default window icon");
  std::unique_ptr<Tray> tray(new Tray());
  tray->on_item_ = std::move(on_item);
  tray->shown_ = std::move(shown);
  tray->id_ = std::string(spec.id);
  tray->tooltip_ = std::string(spec.tooltip);

  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp("varnel-tray-XXXXXX", &error);
  if (folder == nullptr) {
    std::string why = error != nullptr ? error->message : "cannot create the tray icon folder";
    g_clear_error(&error);
    return fail(why);
  }
  tray->icon_folder_ = folder;
  g_free(folder);
  // Removed with the tray, and also when the process ends without unwinding (an update).
  remove_at_exit(tray->icon_folder_);
  {
    std::ofstream file(tray->icon_folder_ / (std::string(kIconName) + ".png"), std::ios::binary);
    file.write(icon_png.data(), static_cast<std::streamsize>(icon_png.size()));
    if (!file) return fail("cannot write the tray icon");
  }
  // Without a panel the tray library falls back to a status icon and looks for this folder in
  // the default icon theme's search path; its loop reads past the end of that path list when
  // the folder is missing from it (a crash seen under AddressSanitizer), so it is put there.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), tray->icon_folder_.c_str());

  tray->menu_ = gtk_menu_new();
  if (tray->menu_ == nullptr) return fail("cannot create the tray menu");
  g_object_ref_sink(tray->menu_);
  for (const auto& item : spec.items) {
    const std::string label(item.label);
    GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
    if (widget == nullptr) return fail("cannot create the tray menu item " + std::string(item.id));
    g_object_set_data_full(G_OBJECT(widget), kItemKey, g_strndup(item.id.data(), item.id.size()),
                           g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(&Tray::activated), tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
  }
  gtk_widget_show_all(tray->menu_);

  // The tray library connects to the session bus while the indicator is made, and waits for
  // it on the main thread; finding the bus may mean starting one, a quarter of a second (even
  // the bus library's asynchronous call looks the address up before it returns). So the
  // connection is made on a worker thread, the page loads meanwhile, and the indicator, made
  // after, finds the shared connection ready. Without a session bus there is no host to
  // register with, and the library falls back to a status icon.
  tray->cancellable_ = g_cancellable_new();
  GTask* task = g_task_new(nullptr, tray->cancellable_, &Tray::bus_ready, tray.get());
  g_task_run_in_thread(task, [](GTask* connecting, gpointer, gpointer, GCancellable* cancel) {
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &failure);
    if (bus != nullptr) {
      g_task_return_pointer(connecting, bus, g_object_unref);
    } else {
      g_task_return_error(connecting, failure);
    }
  });
  g_object_unref(task);
  return tray;
}

void Tray::bus_ready(GObject*, GAsyncResult* result, void* self) {
  GError* error = nullptr;
  // A cancelled task gives the cancellation here, whatever the worker found.
  auto* bus = static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), &error));
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  g_clear_error(&error);
  auto* tray = static_cast<Tray*>(self);
  tray->bus_ = bus;
  auto shown = tray->show_icon();
  // The handler may destroy the tray; nothing of it is used after.
  if (auto handler = std::move(tray->shown_)) handler(std::move(shown));
}

Status Tray::show_icon() {
  indicator_ = app_indicator_new_with_path(
      id_.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder_.c_str());
  if (indicator_ == nullptr) return fail("cannot create the tray icon");
  app_indicator_set_title(indicator_, tooltip_.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  watch_host();
  return ok_status();
}

void Tray::relabel(const TraySpec& spec) {
  tooltip_ = std::string(spec.tooltip);
  if (indicator_ != nullptr) app_indicator_set_title(indicator_, tooltip_.c_str());
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* child = children; child != nullptr; child = child->next) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(child->data), kItemKey));
    if (id == nullptr) continue;
    for (const auto& item : spec.items) {
      if (item.id != id) continue;
      const std::string label(item.label);
      gtk_menu_item_set_label(GTK_MENU_ITEM(child->data), label.c_str());
    }
  }
  g_list_free(children);
}

void Tray::watch_host() {
  if (bus_ == nullptr) return;
  item_path_ = item_path_of(indicator_);
  if (item_path_.empty()) return;
  g_signal_connect(indicator_, "connection-changed", G_CALLBACK(&Tray::connection_changed), this);
  host_watch_ =
      g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &Tray::host_appeared, &Tray::host_vanished, this, nullptr);
}

void Tray::connection_changed(AppIndicator*, int connected, void* self) {
  auto* tray = static_cast<Tray*>(self);
  tray->registered_ = connected != 0;
  if (tray->registered_) tray->stop_checking();
}

void Tray::host_appeared(GDBusConnection*, const char*, const char*, void* self) {
  auto* tray = static_cast<Tray*>(self);
  tray->host_present_ = true;
  if (!tray->registered_ && tray->check_source_ == 0)
    tray->check_source_ = g_timeout_add(kCheckMilliseconds, &Tray::check_registration, tray);
}

void Tray::host_vanished(GDBusConnection*, const char*, void* self) {
  auto* tray = static_cast<Tray*>(self);
  tray->host_present_ = false;
  tray->registered_ = false;
  tray->stop_checking();
}

int Tray::check_registration(void* self) {
  auto* tray = static_cast<Tray*>(self);
  if (!tray->host_present_ || tray->registered_) {
    tray->check_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  // Until the library has its item on the bus, the host could not read it yet.
  if (tray->registering_ || !item_exported(tray->bus_, tray->item_path_)) return G_SOURCE_CONTINUE;
  tray->registering_ = true;
  tray->check_source_ = 0;
  g_dbus_connection_call(tray->bus_, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem",
                         g_variant_new("(s)", tray->item_path_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, tray->cancellable_, &Tray::registered, tray);
  return G_SOURCE_REMOVE;
}

void Tray::registered(GObject* source, GAsyncResult* result, void* self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto* tray = static_cast<Tray*>(self);
  tray->registering_ = false;
  if (error == nullptr) {
    tray->registered_ = true;
  } else {
    g_error_free(error);
    // A host that refuses now may take it on its next appearance.
  }
}

void Tray::stop_checking() {
  if (check_source_ != 0) g_source_remove(check_source_);
  check_source_ = 0;
}

void Tray::activated(GtkWidget* item, void* self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemKey));
  auto* tray = static_cast<Tray*>(self);
  if (id != nullptr && tray->on_item_) tray->on_item_(id);
}

Tray::~Tray() {
  stop_checking();
  if (host_watch_ != 0) g_bus_unwatch_name(host_watch_);
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (indicator_ != nullptr) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (bus_ != nullptr) g_object_unref(bus_);
  if (!icon_folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(icon_folder_, ignored);
    forget_at_exit(icon_folder_);
  }
}

}  // namespace varnel::platform::gtk
