#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/page_assets.hpp"
#include "platform/shell.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace varnel::platform {

// What the window shows and how the page reaches the core. The core decides all of it; the
// shell serves, injects and forwards.
struct PageSource {
  // The embedded page, served under `scheme`; null when the page comes from elsewhere (a
  // development server).
  const AssetTable* assets = nullptr;
  std::string scheme;
  // The first document the window loads.
  std::string start_uri;
  // Injected at document start of the top frame.
  std::string bridge_script;
  // The name of the message channel the bridge script posts to.
  std::string bridge_channel;
};

struct DesktopCallbacks {
  std::function<WindowEventOutcome(WindowEvent)> window_event;
  // One message posted on the bridge channel, with the address of the document that posted it.
  std::function<void(std::string_view page_uri, std::string_view message)> page_message;
  // Whether the web view may go to `uri` inside the window; `new_window` when the page asked
  // for another window. Refused addresses are the core's to handle (it may open them
  // elsewhere).
  std::function<bool(std::string_view uri, bool new_window)> navigation;
  // A new document is taking the page's place (a load starts, or the web process ended and
  // the page is reloaded): the old document's calls can no longer be answered.
  std::function<void()> new_document;
  std::function<void(std::string_view)> tray_item;
  std::function<void(const TrayIconEvent&)> tray_icon;
  // SIGTERM, SIGINT or SIGHUP asked the launcher to end. Runs on the main thread (the
  // signal itself only wakes the event loop), from create_window on; before that the
  // signals end the process as usual.
  std::function<void()> end_requested;
};

struct DesktopOptions {
  std::string app_name;
  std::string app_version;
  WindowConfig window;
  PageSource page;
  TraySpec tray;
  // The default window icon: PNG bytes of a 32 x 32 image.
  std::string icon_png;
  // Lets a WebDriver session drive the window. Off unless the launcher is started so.
  bool automation = false;
};

// The desktop window shell: one window with the page, the tray icon, the event loop. All of
// its interfaces may be called from any thread unless they say otherwise; work is carried
// out on the main thread.
class Desktop : public PageScripts,
                public WindowControl,
                public WindowQuery,
                public FolderChooser,
                public MainThread {
 public:
  // Creates the window `main` with its web view and starts loading the page; the window stays
  // unseen until show_window(). Fails when the window exists already or the page could not
  // reach the launcher from it. Main thread.
  virtual Status create_window(const DesktopOptions& options, DesktopCallbacks callbacks) = 0;
  // Shows the window as its configuration asks (visible, focused). Main thread.
  virtual void show_window() = 0;
  // Creates the tray's menu and fails at once when it cannot. The icon goes up once the
  // desktop's services are reachable, which may take a while; `shown` then says whether it
  // could, on the main thread, unless the shell ends first. Main thread.
  virtual Status create_tray(const DesktopOptions& options, std::function<void(Status)> shown) = 0;
  // Puts the tooltip and item labels of `spec` on the tray (items matched by id). Any thread.
  virtual void relabel_tray(const TraySpec& spec) = 0;
  // Ends the event loop with `status` after closing the window and removing the tray icon.
  // Any thread.
  virtual void quit(int status) = 0;
  // Runs the event loop until quit(); returns its status. Main thread.
  virtual int run_loop() = 0;
};

// Initialises the platform's shell (consuming its own command-line options). `app_id` names
// the application to the desktop (the window's class on X11, its app id on Wayland), which is
// how panels match the window with the desktop entry of the same name. Fails when there is no
// display to open. Each backend defines it; the build links exactly one.
Result<std::shared_ptr<Desktop>> make_desktop(int& argc, char**& argv, const std::string& app_id);

}  // namespace varnel::platform
