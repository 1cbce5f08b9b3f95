#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/dispatcher.hpp"
#include "base/launch_paths.hpp"
#include "base/settings.hpp"
#include "base/task_pool.hpp"
#include "engine/engine_state.hpp"
#include "engine/output_reader.hpp"
#include "platform/opener.hpp"
#include "platform/shell.hpp"
#include "platform/tray.hpp"
#include "update/apply_update.hpp"
#include "update/install_update.hpp"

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
  // Puts the tray in the page's language; none where there is no tray (the command still
  // checks its argument and answers).
  std::function<void(const platform::TraySpec&)> relabel_tray = nullptr;
};

// The launcher's seventeen commands, in table order: the sign-in commands, the session and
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
    // Where set_tray_language puts the tray's texts.
    std::function<void(const platform::TraySpec&)> relabel_tray = nullptr;
  };

  explicit LauncherCore(Options options);
  LauncherCore(const LauncherCore&) = delete;
  LauncherCore& operator=(const LauncherCore&) = delete;

  // Starts the engine (again), releasing the one started before.
  void start_engine();

  const Settings& settings() const { return options_.settings; }
  const Dispatcher& dispatcher() const { return dispatcher_; }
  EngineState& engine() { return engine_; }
  platform::Opener& opener() { return opener_; }

 private:
  Options options_;
  EngineState engine_;
  platform::Opener opener_;
  TaskPool tasks_;
  Dispatcher dispatcher_{tasks_};
};

}  // namespace varnel
