#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/command.hpp"
#include "base/settings.hpp"
#include "platform/network.hpp"
#include "update/install_update.hpp"

namespace varnel {

struct UpdateCommandServices {
  const Settings& settings;
  // The launcher's own version text, as app_version answers it.
  std::string current_version;
  EngineControl engine;
  ApplyEnvironment environment;
  // Where the download's progress goes (the page's "update-progress" event).
  DownloadProgress progress = nullptr;
  // The private cache folder for partial archives; none keeps them in memory only.
  std::optional<std::filesystem::path> partial_folder = std::nullopt;
  // The desktop's view of the network (metered, proxies); none: unmetered, libcurl's
  // environment variables.
  std::shared_ptr<platform::Network> network = nullptr;
};

// check_update, install_update (its optional "trigger": "silent" for the page's own
// installations, which wait for an unmetered connection), cancel_update and
// connection_metered, in table order.
void register_update_commands(CommandRegistry& registry, UpdateCommandServices services);

}  // namespace varnel
