#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/tray.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace varnel::platform::gtk {

// The tray icon `main` with its menu, on the desktop's status-notifier host. The menu opens
// on the icon as the host decides (the secondary click at least).
class Tray {
 public:
  using ItemHandler = std::function<void(std::string_view id)>;
  using ShownHandler = std::function<void(Status)>;

  // Prepares the icon file and the menu, and fails at once when it cannot. The icon itself
  // goes up once the session bus is connected, which the tray library would otherwise wait
  // for on the main thread; `shown` then tells whether it could (main thread, never after the
  // tray is destroyed). `icon_png` is the default window icon; the host reads icons from
  // files, so it is written to a private temporary folder that is removed with the tray.
  static Result<std::unique_ptr<Tray>> create(const TraySpec& spec, const std::string& icon_png,
                                              ItemHandler on_item, ShownHandler shown);

  // Puts the tooltip and the labels of `spec`'s items (matched by id) on the icon and menu.
  void relabel(const TraySpec& spec);

  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  // Takes the icon off the host.
  ~Tray();

 private:
  Tray() = default;
  static void bus_ready(GObject* source, GAsyncResult* result, void* self);
  Status show_icon();
  static void activated(GtkWidget* item, void* self);
  static void connection_changed(AppIndicator*, int connected, void* self);
  static void host_appeared(GDBusConnection*, const char*, const char*, void* self);
  static void host_vanished(GDBusConnection*, const char*, void* self);
  static int check_registration(void* self);
  static void registered(GObject* source, GAsyncResult* result, void* self);
  void watch_host();
  void stop_checking();

  std::string id_;
  std::string tooltip_;
  ShownHandler shown_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::filesystem::path icon_folder_;
  ItemHandler on_item_;

  // The indicator library looks up the host and its own bus connection concurrently; when the
  // host answers first it never registers the icon. The tray watches the host itself and
  // registers the library's item when the library has not done so.
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::string item_path_;
  unsigned host_watch_ = 0;
  unsigned check_source_ = 0;
  bool host_present_ = false;
  bool registered_ = false;
  bool registering_ = false;
};

}  // namespace varnel::platform::gtk
