#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "base/launch_paths.hpp"
#include "base/settings.hpp"
#include "base/task_pool.hpp"
#include "engine/engine_state.hpp"
#include "engine/output_reader.hpp"
#include "platform/instance_guard.hpp"
#include "platform/network.hpp"
#include "platform/opener.hpp"
#include "platform/shell.hpp"
#include "platform/tray.hpp"
#include "signin/signin_commands.hpp"
#include "update/apply_update.hpp"
#include "update/install_update.hpp"
#include "update/release_trial.hpp"

namespace varnel {

// What the whole command table needs besides its arguments.
struct LauncherCommandServices {
  const Settings& settings;
  const std::string& version;
  EngineState& engine;
  platform::Opener& opener;
  platform::FolderChooser& folders;
  EngineControl engine_control;
  ApplyEnvironment update_environment;
  DownloadProgress update_progress = nullptr;
  // Where the page hears that a browser sign-in's browser may not have opened.
  SignInHint signin_hint = nullptr;
  // The browser sign-in under way, which the owner ends when the launcher stops.
  std::shared_ptr<signin::BrowserAttempts> browser_signins = nullptr;
  std::shared_ptr<ReleaseTrial> trial = nullptr;
  std::optional<std::filesystem::path> update_cache = std::nullopt;
  std::shared_ptr<platform::Network> network = nullptr;
  // Puts the tray in the page's language; none where there is no tray (the command still
  // checks its argument and answers).
  std::function<void(const platform::TraySpec&)> relabel_tray = nullptr;
};

// The launcher's commands, in table order: the sign-in commands, the session and
// workspace commands, the update commands, app_version and set_tray_language.
void register_launcher_commands(CommandRegistry& registry, LauncherCommandServices services);

// The launcher's executable and the engine beside it, as this process was started.
LaunchPaths resolve_launch_paths();

// Everything the launcher's commands stand on, whatever shows them: the window shell or the
// headless command runner. It holds the engine record, the worker pool, the opener and the
// dispatcher with the whole command table registered, in table order. Command bodies,
// engine readers and tasks keep references into it, so it must outlive every one of them.
class LauncherCore {
 public:
  struct Options {
    Settings settings;
    // The launcher's own version text (already checked to be a semantic version).
    std::string version;
    // Where the engine's events and its "kill" go.
    EngineOutputTargets engine_targets;
    std::shared_ptr<platform::FolderChooser> folders;
    // Where the launcher was started from: the engine is started from there and the update
    // swaps the bundle there, even after the process's own executable has been replaced.
    LaunchPaths paths;
    // The single-instance guard, given up when an update or a return starts the next
    // launcher; null when this process runs without one.
    platform::InstanceGuard* guard = nullptr;
    // The desktop's view of the network (metered connections, proxies); none without one.
    std::shared_ptr<platform::Network> network = nullptr;
    // Where set_tray_language puts the tray's texts.
    std::function<void(const platform::TraySpec&)> relabel_tray = nullptr;
  };

  // Settles the update state first: a return that this start decides ends the process here.
  explicit LauncherCore(Options options);
  // Ends a browser sign-in that still waits, so the workers can be joined at once.
  ~LauncherCore();
  LauncherCore(const LauncherCore&) = delete;
  LauncherCore& operator=(const LauncherCore&) = delete;

  // Starts the engine (again), releasing the one started before. True when it started.
  bool start_engine();

  const Settings& settings() const { return options_.settings; }
  const Dispatcher& dispatcher() const { return dispatcher_; }
  EngineState& engine() { return engine_; }
  platform::Opener& opener() { return opener_; }
  // The trial and way back of the running release.
  ReleaseTrial& trial() { return *trial_; }

 private:
  bool engine_running() const;

  Options options_;
  EngineState engine_;
  std::shared_ptr<std::atomic<int>> engines_started_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> engines_ended_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<ReleaseTrial> trial_;
  platform::Opener opener_;
  std::shared_ptr<signin::BrowserAttempts> browser_signins_ =
      std::make_shared<signin::BrowserAttempts>();
  TaskPool tasks_;
  Dispatcher dispatcher_{tasks_};
};

}  // namespace varnel
