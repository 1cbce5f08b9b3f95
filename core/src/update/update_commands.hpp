#pragma once

#include "base/command.hpp"
#include "base/settings.hpp"
#include "update/install_update.hpp"

namespace varnel {

struct UpdateCommandServices {
  const Settings& settings;
  // The launcher's own version text, as app_version answers it.
  std::string current_version;
  EngineControl engine;
  ApplyEnvironment environment;
};

// check_update and install_update, in table order.
void register_update_commands(CommandRegistry& registry, UpdateCommandServices services);

}  // namespace varnel
