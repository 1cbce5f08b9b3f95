#pragma once

#include <functional>

#include "engine/engine_state.hpp"
#include "lib/semver.hpp"
#include "lib/settings.hpp"
#include "platform/opener.hpp"
#include "platform/shell.hpp"

namespace varnel {

// What command bodies may reach besides their arguments: the bridge hands these in, the
// page never does.
struct LauncherServices {
  const Settings& settings;
  // The launcher's own version, parsed once at start-up.
  const SemVer& version;
  EngineState& engine;
  // Starts the engine (again) with the launcher's event and exit targets.
  std::function<void()> spawn_engine;
  platform::Opener& opener;
  platform::FolderChooser& folders;
};

}  // namespace varnel
