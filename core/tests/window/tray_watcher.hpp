#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varnel::testing {

// A minimal tray host on a session bus: it owns the status-notifier watcher name, accepts
// item registrations and reads the registered item's icon, the way a desktop's panel does.
class TrayWatcher {
 public:
  static Result<std::unique_ptr<TrayWatcher>> start(const std::string& bus_address);
  ~TrayWatcher();
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

  // Handles pending bus traffic; call it while waiting.
  void pump();
  bool owns_name() const { return owns_name_; }
  bool has_item() const { return !item_sender_.empty(); }
  // The icon file the registered item names: its icon theme path joined with its icon name.
  Result<std::string> item_icon_file();
  // The item's title (its tooltip text) and the labels of its menu's items, in menu order.
  Result<std::string> item_title();
  Result<std::vector<std::string>> menu_labels();

 private:
  TrayWatcher() = default;
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError**, gpointer self);

  // The registered item's properties, as an a{sv} dictionary (the caller unrefs it).
  Result<GVariant*> item_properties();

  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint object_id_ = 0;
  guint name_id_ = 0;
  bool owns_name_ = false;
  std::string item_sender_;
  std::string item_path_;
};

}  // namespace varnel::testing
