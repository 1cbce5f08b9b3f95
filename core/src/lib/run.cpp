#include "lib/run.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_state.hpp"
#include "engine/spawn_engine.hpp"
#include "lib/assets.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatcher.hpp"
#include "lib/launcher_services.hpp"
#include "lib/log.hpp"
#include "lib/page_bridge.hpp"
#include "lib/permissions.hpp"
#include "lib/platform_commands.hpp"
#include "lib/settings.hpp"
#include "lib/task_pool.hpp"
#include "lib/tray_menu.hpp"
#include "lib/window_events.hpp"
#include "platform/desktop.hpp"
#include "platform/opener.hpp"
#include "platform/posix/single_instance.hpp"
#include "platform/process.hpp"

namespace varnel {
namespace {

constexpr const char* kAutomationFlag = "--automation";

int fatal(const std::string& what) {
  std::cerr << "VARNEL: " << what << "\n";
  return 1;
}

// Diagnostics go nowhere unless VARNEL_LOG_FILE names a file to append them to.
void install_log_file() {
  const char* path = std::getenv("VARNEL_LOG_FILE");
  if (path == nullptr || *path == '\0') return;
  auto file = std::make_shared<std::ofstream>(path, std::ios::app);
  if (!*file) return;
  log::set_sink([file](log::Level level, std::string_view line) {
    const char* name = level == log::Level::Error  ? "error"
                       : level == log::Level::Warn ? "warn"
                                                   : "info";
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", std::localtime(&now));
    *file << stamp << " [" << ::getpid() << "] " << name << ": " << line << std::endl;
  });
}

// Without the automation flag no remote-inspection entry of the web engine stays open, even
// when the environment asks for one.
void close_inspection_entries() {
  for (const char* name :
       {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"}) {
    ::unsetenv(name);
  }
}

std::string current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// Hands window requests to the window once it exists; a second launch that arrives before
// that finds no window and does nothing.
class WindowLink final : public platform::WindowControl {
 public:
  void attach(std::shared_ptr<platform::WindowControl> window) {
    std::lock_guard lock(mutex_);
    window_ = std::move(window);
  }
  void show() override {
    with([](auto& w) { w.show(); });
  }
  void unminimize() override {
    with([](auto& w) { w.unminimize(); });
  }
  void focus() override {
    with([](auto& w) { w.focus(); });
  }
  void hide() override {
    with([](auto& w) { w.hide(); });
  }
  void set_title(const std::string& title) override {
    with([&](auto& w) { w.set_title(title); });
  }

 private:
  template <class F>
  void with(F request) {
    std::shared_ptr<platform::WindowControl> window;
    {
      std::lock_guard lock(mutex_);
      window = window_;
    }
    if (window) request(*window);
  }
  std::mutex mutex_;
  std::shared_ptr<platform::WindowControl> window_;
};

// Quit and restart. A restart gives up the single-instance guard before it starts the fresh
// launcher, so the fresh one becomes the owner even while this process is still ending.
class LauncherLifecycle final : public platform::Lifecycle {
 public:
  LauncherLifecycle(std::shared_ptr<platform::Desktop> desktop, std::vector<std::string> args)
      : desktop_(std::move(desktop)), args_(std::move(args)) {}

  void exit(int status) override { desktop_->quit(status); }

  void restart() override {
    desktop_->post([desktop = desktop_, args = args_] {
      platform::release_process_guard();
      auto self = platform::current_executable();
      if (!self) {
        log::error("restart failed: " + self.error());
      } else if (auto started = platform::spawn_detached(self.value().string(), args); !started) {
        log::error("restart failed: " + started.error());
      }
      desktop->quit(0);
    });
  }

 private:
  std::shared_ptr<platform::Desktop> desktop_;
  std::vector<std::string> args_;
};

}  // namespace

int run(int argc, char** argv) {
  ignore_broken_pipe_signal();
  install_log_file();

  // 1. The application context, from what the build compiled in.
  const Settings& settings = compiled_settings();
  const auto version = SemVer::parse(settings.version);
  if (!version)
    return fatal("the compiled-in version is not a semantic version: " + settings.version);
  static const AssetTable page_assets(embedded_page_assets());
  std::string icon_png;
  if (auto icon = embedded_window_icon(); !icon.empty()) {
    auto bytes = decompress_asset(icon.front());
    if (bytes) icon_png = std::move(bytes).value();
  }

  std::vector<std::string> args(argv + 1, argv + argc);
  bool automation = false;
  for (const auto& arg : args) automation = automation || arg == kAutomationFlag;
  if (!automation) close_inspection_entries();

  // 2. Single-instance guard: a second launch hands over and ends here.
  auto window_link = std::make_shared<WindowLink>();
  std::unique_ptr<platform::SingleInstance> guard;
  if (auto folder = platform::private_runtime_folder(settings.bundle_identifier); !folder) {
    log::error("single-instance guard unavailable: " + folder.error());
  } else {
    auto acquired = platform::SingleInstance::acquire(
        {.folder = folder.value(), .name = settings.bundle_identifier},
        {.args = args, .cwd = current_folder()},
        [window_link](const platform::LaunchRequest&) { on_second_launch(*window_link); });
    if (acquired.outcome == platform::SingleInstance::Outcome::HandedOver) return 0;
    if (acquired.outcome == platform::SingleInstance::Outcome::Unguarded) {
      log::error("single-instance guard unavailable: " + acquired.detail);
    }
    guard = std::move(acquired.guard);
    platform::set_process_guard(guard.get());
  }

  // 3. The window shell.
  auto made = platform::make_desktop(argc, argv, settings.bundle_identifier);
  if (!made) return fatal(made.error());
  std::shared_ptr<platform::Desktop> desktop = made.value();
  window_link->attach(desktop);
  auto lifecycle = std::make_shared<LauncherLifecycle>(desktop, args);

  // 4. Managed state, services and the command dispatcher. They live until the process ends:
  // detached readers and long tasks may still hold them while the process exits.
  auto* engine = new EngineState();
  auto* tasks = new TaskPool();
  auto* dispatcher = new Dispatcher(*tasks);
  auto* opener = new platform::Opener(platform::system_opener_program());
  const EngineOutputTargets targets{desktop, lifecycle, {}};
  auto* services = new LauncherServices{
      .settings = settings,
      .version = *new SemVer(*version),
      .engine = *engine,
      .spawn_engine = [engine, targets] { spawn_engine(*engine, locate_engine(), targets); },
      .opener = *opener,
      .folders = *desktop,
  };
  register_launcher_commands(*dispatcher, *services);
  auto* platform_commands =
      new PlatformCommands(settings, kMainWindow, *desktop, *desktop, *desktop);
  auto* bridge = new PageBridge(*dispatcher, launcher_permissions(), *platform_commands, *desktop,
                                [desktop](std::int64_t id, const CommandResult& result) {
                                  desktop->run_script(settle_script(id, result));
                                });

  platform::DesktopOptions options{
      .app_name = settings.product_name,
      .app_version = settings.version,
      .window = kMainWindow,
      .page = {.assets = &page_assets, .dev_server_url = settings.dev_server_url},
      .icon_png = icon_png,
      .automation = automation,
  };
  platform::DesktopCallbacks callbacks{
      .window_event = [desktop](WindowEvent event) { return on_window_event(event, *desktop); },
      .page_message = [bridge](std::string_view message) { bridge->receive(message); },
      .tray_item =
          [engine, desktop, lifecycle](std::string_view id) {
            on_tray_menu_item(id, engine, *desktop, *lifecycle);
          },
      .tray_icon = [desktop](const TrayIconEvent& event) { on_tray_icon_event(event, *desktop); },
  };

  // 5. The window `main` with the page.
  if (auto created = desktop->create_window(options, callbacks); !created) {
    return fatal("cannot create the window: " + created.error());
  }
  // 6. Start-up hook: the tray, then the engine.
  if (auto tray = desktop->create_tray(options); !tray) {
    return fatal("cannot create the tray icon: " + tray.error());
  }
  services->spawn_engine();

  // 7. The event loop, until quit, restart or the engine's "kill".
  const int status = desktop->run_loop();
  platform::set_process_guard(nullptr);
  guard.reset();
  return status;
}

}  // namespace varnel
