#include "app/run.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/diagnostic_log.hpp"
#include "app/launch_options.hpp"
#include "app/launcher_core.hpp"
#include "app/page_bridge.hpp"
#include "app/page_channel.hpp"
#include "app/page_origin.hpp"
#include "app/permissions.hpp"
#include "app/platform_commands.hpp"
#include "app/tray_menu.hpp"
#include "app/window_config.hpp"
#include "app/window_events.hpp"
#include "base/log.hpp"
#include "base/semver.hpp"
#include "base/settings.hpp"
#include "platform/desktop.hpp"
#include "platform/launch_dialogs.hpp"
#include "platform/network.hpp"
#include "platform/page_assets.hpp"
#include "platform/process.hpp"
#include "platform/relaunch.hpp"
#include "platform/single_instance.hpp"
#include "update/apply_update.hpp"
#include "update/bundle_swap.hpp"
#include "update/release_trial.hpp"

namespace varnel {
namespace {

int fatal(const std::string& what) {
  log::error("start-up failed: " + what);
  std::cerr << "VARNEL: " << what << "\n";
  return 1;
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

std::string embedded_icon_png() {
  auto icon = embedded_window_icon();
  if (icon.empty()) return {};
  auto bytes = decompress_asset(icon.front());
  return bytes ? std::move(bytes).value() : std::string();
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
  LauncherLifecycle(std::shared_ptr<platform::Desktop> desktop, std::vector<std::string> args,
                    Result<std::filesystem::path> executable, platform::InstanceGuard* guard)
      : desktop_(std::move(desktop)),
        args_(std::move(args)),
        executable_(std::move(executable)),
        guard_(guard) {}

  void exit(int status) override { desktop_->quit(status); }

  void restart() override {
    // The executable as started, not the process's own link: after an update whose relaunch
    // failed, that link points into the removed old bundle.
    desktop_->post([desktop = desktop_, args = args_, self = executable_, guard = guard_] {
      if (!self) {
        log::error("restart failed: " + self.error());
      } else if (auto started = platform::start_replacement(guard, self.value().string(), args);
                 !started) {
        log::error("restart failed: " + started.error());
      }
      desktop->quit(0);
    });
  }

 private:
  std::shared_ptr<platform::Desktop> desktop_;
  std::vector<std::string> args_;
  Result<std::filesystem::path> executable_;
  platform::InstanceGuard* guard_;
};

// The watcher of an installed release's trial: a process of its own, started from the
// previous bundle, without window, guard or engine.
int watch_update_trial() {
  const auto store = UpdateStateStore::for_user();
  if (!store) return 1;
  return watch_release_trial(*store, {.exchange = exchange_paths,
                                      .start_previous =
                                          [](const std::filesystem::path& launcher) {
                                            return platform::start_replacement(
                                                nullptr, launcher.string(), {});
                                          },
                                      .reached = kill_at_named_step});
}

// How long a launch waits for the running launcher's answer before it asks the user.
constexpr std::chrono::seconds kOwnerAnswerWait{10};

// Takes the single-instance guard, or hands this launch to the running launcher. A launch
// that cannot take the guard ends: running unguarded could make two launchers.
struct GuardOutcome {
  enum class Kind { Owner, HandedOver, GaveUp, Failed } kind;
  std::unique_ptr<platform::SingleInstance> guard;  // for Owner
  std::string why;                                  // for Failed
};
GuardOutcome take_single_instance_guard(const Settings& settings,
                                        const std::vector<std::string>& args,
                                        std::shared_ptr<WindowLink> window) {
  using Kind = GuardOutcome::Kind;
  auto folder = platform::private_runtime_folder(settings.bundle_identifier);
  if (!folder) return {Kind::Failed, nullptr, folder.error()};
  auto acquired = platform::SingleInstance::acquire(
      {.folder = folder.value(),
       .name = settings.bundle_identifier,
       .wait = kOwnerAnswerWait,
       // Asked again after each further wait, so the user is never left with a launch that
       // shows nothing.
       .still_waiting =
           [&settings] {
             log::warn("the running launcher does not answer; asking whether to wait on");
             return platform::ask_to_wait(
                 settings.bundle_identifier,
                 {.title = settings.product_name,
                  .message = settings.product_name + " is running but not responding",
                  .wait_label = "Wait",
                  .quit_label = "Quit"});
           }},
      {.args = args, .cwd = current_folder()},
      [window](const platform::LaunchRequest&) { on_second_launch(*window); });
  switch (acquired.outcome) {
    case platform::SingleInstance::Outcome::Primary:
      return {Kind::Owner, std::move(acquired.guard), {}};
    case platform::SingleInstance::Outcome::HandedOver:
      return {Kind::HandedOver, nullptr, {}};
    case platform::SingleInstance::Outcome::GaveUp:
      return {Kind::GaveUp, nullptr, {}};
    case platform::SingleInstance::Outcome::Failed:
      break;
  }
  return {Kind::Failed, nullptr, acquired.detail};
}

// Everything the running launcher is made of, in one record. Engine readers and long tasks
// may still use it while the process ends, so run() makes it once and never destroys it.
class Launcher {
 public:
  Launcher(const Settings& settings, const LaunchPaths& paths,
           std::shared_ptr<platform::Desktop> desktop, std::vector<std::string> args,
           bool automation, platform::InstanceGuard* guard)
      : desktop_(desktop),
        lifecycle_(
            std::make_shared<LauncherLifecycle>(desktop, std::move(args), paths.executable, guard)),
        channel_(std::make_shared<PageChannel>(*desktop)),
        origin_(settings.dev_server_url.empty() ? std::string(kPageOrigin)
                                                : origin_of(settings.dev_server_url)),
        core_({.settings = settings,
               .version = settings.version,
               .engine_targets = {channel_, lifecycle_, {}},
               .folders = desktop,
               .paths = paths,
               .guard = guard,
               .network = platform::make_network(),
               .relabel_tray =
                   [desktop](const platform::TraySpec& spec) { desktop->relabel_tray(spec); }}),
        platform_commands_(settings, kMainWindow, *desktop, *desktop, *channel_),
        bridge_(core_.dispatcher(), launcher_permissions(), platform_commands_, *channel_, origin_),
        page_assets_(embedded_page_assets()),
        options_{.app_name = settings.product_name,
                 .app_version = settings.version,
                 .window = kMainWindow,
                 .page = page_source(settings),
                 .tray = tray_spec(),
                 .icon_png = embedded_icon_png(),
                 .automation = automation} {}

  const platform::DesktopOptions& options() const { return options_; }
  platform::Desktop& desktop() { return *desktop_; }
  LauncherCore& core() { return core_; }
  void ended_cleanly() { core_.trial().ended_cleanly(); }

  platform::DesktopCallbacks callbacks() {
    return {
        .window_event = [this](platform::WindowEvent e) { return on_window_event(e, *desktop_); },
        .page_message = [this](std::string_view uri,
                               std::string_view message) { bridge_.receive(uri, message); },
        .navigation = [this](std::string_view uri,
                             bool new_window) { return navigate(uri, new_window); },
        .new_document = [this] { channel_->new_document(); },
        .tray_item =
            [this](std::string_view id) {
              if (id == kGoBackItemId) {
                core_.dispatcher().dispatch("go_back_update", nlohmann::json::object(),
                                            [](const CommandResult& result) {
                                              if (!result) {
                                                log::error("going back failed: " + result.error());
                                              }
                                            });
                return;
              }
              on_tray_menu_item(id, &core_.engine(), *desktop_, *lifecycle_);
            },
        .tray_icon = [this](const platform::TrayIconEvent& e) { on_tray_icon_event(e, *desktop_); },
        .end_requested = [this] { quit_launcher(&core_.engine(), *lifecycle_); },
    };
  }

 private:
  // The tray's menu, with the way back while a previous release is kept.
  platform::TraySpec tray_spec() {
    tray_texts_ = std::make_unique<TrayTexts>(core_.trial().previous_version());
    return tray_texts_->spec(texts::kTrayDefaultLanguage);
  }

  platform::PageSource page_source(const Settings& settings) const {
    const bool embedded = settings.dev_server_url.empty();
    return {.assets = embedded ? &page_assets_ : nullptr,
            .scheme = std::string(kPageScheme),
            .start_uri =
                embedded ? origin_ + "/" + std::string(kMainWindow.page) : settings.dev_server_url,
            .bridge_script = std::string(kPageBridgeScript),
            .bridge_channel = std::string(kPageBridgeChannel)};
  }

  bool navigate(std::string_view uri, bool new_window) {
    return handle_navigation(uri, new_window, origin_, [this](const std::string& address) {
      if (auto opened = core_.opener().open_detached(address); !opened) {
        log::error("open in browser failed: " + opened.error());
      }
    });
  }

  std::shared_ptr<platform::Desktop> desktop_;
  std::shared_ptr<LauncherLifecycle> lifecycle_;
  std::shared_ptr<PageChannel> channel_;
  std::string origin_;
  LauncherCore core_;
  std::unique_ptr<TrayTexts> tray_texts_;
  PlatformCommands platform_commands_;
  PageBridge bridge_;
  AssetTable page_assets_;
  platform::DesktopOptions options_;
};

}  // namespace

int run(int argc, char** argv) {
  ignore_broken_pipe_signal();
  const Settings& settings = compiled_settings();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args == std::vector<std::string>{kWatchTrialArgument}) {
    install_diagnostic_log();
    return watch_update_trial();
  }
  if (auto answer = launch_option_answer(args, settings)) {
    std::cout << *answer << std::flush;
    return 0;
  }
  install_diagnostic_log();
  log::info("launcher " + settings.version + " starting");

  // 1. The application context, from what the build compiled in.
  if (!SemVer::parse(settings.version))
    return fatal("the compiled-in version is not a semantic version: " + settings.version);
  const auto automation_asked = automation_requested(args, kAutomationBuild);
  if (!automation_asked) return fatal(automation_asked.error());
  const bool automation = automation_asked.value();
  if (!automation) close_inspection_entries();

  // Where this launcher was started from, before anything can replace it.
  const LaunchPaths paths = resolve_launch_paths();

  // 2. Single-instance guard: a second launch hands over and ends here.
  auto window_link = std::make_shared<WindowLink>();
  auto guard = take_single_instance_guard(settings, args, window_link);
  switch (guard.kind) {
    case GuardOutcome::Kind::Owner:
      break;
    case GuardOutcome::Kind::HandedOver:
      log::info("another launcher runs; handed over to it");
      return 0;
    case GuardOutcome::Kind::GaveUp:
      log::info("the running launcher did not answer; this launch ends as the user chose");
      return 0;
    case GuardOutcome::Kind::Failed: {
      const std::string why = "the single-instance guard cannot be taken: " + guard.why;
      const int status = fatal(why);
      platform::show_launch_failure(settings.bundle_identifier, settings.product_name,
                                    settings.product_name + " cannot start: " + why);
      return status;
    }
  }

  // 3. The window shell.
  auto made = platform::make_desktop(argc, argv, settings.bundle_identifier);
  if (!made) return fatal(made.error());
  window_link->attach(made.value());

  // 4. Managed state, services and the command dispatcher, in the one launcher record.
  auto& launcher =
      *new Launcher(settings, paths, made.value(), args, automation, guard.guard.get());

  // 5. The window `main` with the page, which starts loading while the window is unseen.
  if (auto created = launcher.desktop().create_window(launcher.options(), launcher.callbacks());
      !created) {
    return fatal("cannot create the window: " + created.error());
  }
  // 6. Start-up hook: the tray, then the engine. The tray's icon goes up once the session bus
  // is reached, off the page's path; only then is the window shown, so a tray that cannot be
  // made ends the launcher before any window is seen, and the user sees window, tray, engine.
  auto tray_shown = [&launcher](Status shown) {
    if (!shown) {
      fatal("cannot create the tray icon: " + shown.error());
      launcher.desktop().quit(1);
      return;
    }
    log::info("tray icon up");
    launcher.desktop().show_window();
    launcher.core().start_engine();
  };
  if (auto tray = launcher.desktop().create_tray(launcher.options(), tray_shown); !tray) {
    return fatal("cannot create the tray icon: " + tray.error());
  }

  // 7. The event loop, until quit, restart or the engine's "kill".
  const int status = launcher.desktop().run_loop();
  // A "quit" the tray queued reaches the engine before the launcher ends, unless the engine
  // reads nothing.
  finish_engine_writes(launcher.core().engine(), kQuitWriteLimit);
  launcher.ended_cleanly();
  guard.guard.reset();
  return status;
}

}  // namespace varnel
