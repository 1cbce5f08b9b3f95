#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "lib/tray_menu.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace varnel::platform::gtk {

// The tray icon `main` with its three-item menu, on the desktop's status-notifier host. The
// menu opens on the icon as the host decides (the secondary click at least).
class Tray {
 public:
  using ItemHandler = std::function<void(std::string_view id)>;

  // `icon_png` is the default window icon; the host reads icons from files, so it is written
  // to a private temporary folder that is removed with the tray.
  static Result<std::unique_ptr<Tray>> create(const std::string& icon_png, ItemHandler on_item);

  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  // Takes the icon off the host.
  ~Tray();

 private:
  Tray() = default;
  static void activated(GtkWidget* item, void* self);

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::filesystem::path icon_folder_;
  ItemHandler on_item_;
};

}  // namespace varnel::platform::gtk
