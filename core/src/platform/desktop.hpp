#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/assets.hpp"
#include "lib/result.hpp"
#include "lib/tray_menu.hpp"
#include "lib/window_config.hpp"
#include "lib/window_events.hpp"
#include "platform/shell.hpp"

namespace varnel::platform {

// Where the window's page comes from: the embedded assets, or in a development build the
// front end's development server.
struct PageSource {
  const AssetTable* assets = nullptr;
  std::string dev_server_url;  // empty: the embedded assets
};

struct DesktopCallbacks {
  std::function<WindowEventOutcome(WindowEvent)> window_event;
  // One message of the page's bridge script (JSON text), already checked to come from the
  // launcher's own page.
  std::function<void(std::string_view)> page_message;
  std::function<void(std::string_view)> tray_item;
  std::function<void(const TrayIconEvent&)> tray_icon;
};

struct DesktopOptions {
  std::string app_name;
  std::string app_version;
  WindowConfig window;
  PageSource page;
  // The default window icon: PNG bytes of a 32 x 32 image.
  std::string icon_png;
  // Lets a WebDriver session drive the window. Off unless the launcher is started so.
  bool automation = false;
};

// The desktop window shell: one window with the page, the tray icon, the event loop. All of
// its interfaces may be called from any thread unless they say otherwise; work is carried
// out on the main thread.
class Desktop : public EventEmitter,
                public WindowControl,
                public WindowQuery,
                public FolderChooser,
                public MainThread {
 public:
  // Creates the window `main` with its web view and loads the page. Main thread.
  virtual Status create_window(const DesktopOptions& options, DesktopCallbacks callbacks) = 0;
  // Creates the tray icon with its three-item menu. Main thread.
  virtual Status create_tray(const DesktopOptions& options) = 0;
  // Runs a script in the page (settling calls, delivering events). Any thread.
  virtual void run_script(std::string script) = 0;
  // Ends the event loop with `status` after closing the window and removing the tray icon.
  // Any thread.
  virtual void quit(int status) = 0;
  // Runs the event loop until quit(); returns its status. Main thread.
  virtual int run_loop() = 0;
};

// Initialises the GTK shell (consuming its own command-line options). `app_id` names the
// application to the desktop (the window's class on X11, its app id on Wayland), which is how
// panels match the window with the desktop entry of the same name. Fails when there is no
// display to open.
Result<std::shared_ptr<Desktop>> make_desktop(int& argc, char**& argv, const std::string& app_id);

}  // namespace varnel::platform
