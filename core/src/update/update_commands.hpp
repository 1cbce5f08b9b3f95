#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/command.hpp"
#include "base/settings.hpp"
#include "platform/network.hpp"
#include "update/install_update.hpp"
#include "update/release_trial.hpp"

namespace varnel {

struct UpdateCommandServices {
  const Settings& settings;
  // The launcher's own version text, as app_version answers it.
  std::string current_version;
  EngineControl engine;
  ApplyEnvironment environment;
  // Where the download's progress goes (the page's "update-progress" event).
  DownloadProgress progress = nullptr;
  // The running release's trial and way back; null: none (tests of other modules).
  std::shared_ptr<ReleaseTrial> trial;
  // The private cache folder for partial archives; none keeps them in memory only.
  std::optional<std::filesystem::path> partial_folder = std::nullopt;
  // The desktop's view of the network (metered, proxies); none: unmetered, and the HTTP
  // client's own choice of proxy.
  std::shared_ptr<platform::Network> network = nullptr;
};

// check_update, install_update, cancel_update, connection_metered, update_status and
// go_back_update, in table order. install_update takes an optional "mode": "silent" for an
// installation nobody asked for, which skips releases taken back, backs off after a failure
// and waits for a connection that is not metered. cancel_update ends the running download and
// keeps what arrived. update_status (read by the page at boot, which also tells the trial that
// the page loaded) answers {"notice": {"from","to","byHand"} | null, "previous": version | null,
// "takenBack": [versions]}; the notice is given once. go_back_update takes the running
// release back to the kept previous one and ends the process.
void register_update_commands(CommandRegistry& registry, UpdateCommandServices services);

}  // namespace varnel
