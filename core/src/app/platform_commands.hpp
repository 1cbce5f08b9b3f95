#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "app/window_config.hpp"
#include "base/settings.hpp"
#include "platform/shell.hpp"

namespace varnel {

// The shell's own commands that the page may call ("window|set_title" and the like), after
// the permission check. Runs on the main thread. A permitted command that this shell does
// not provide fails as "Command {} not found".
class PlatformCommands {
 public:
  PlatformCommands(const Settings& settings, const platform::WindowConfig& config,
                   platform::WindowControl& control, platform::WindowQuery& query,
                   platform::EventEmitter& events)
      : settings_(settings), config_(config), control_(control), query_(query), events_(events) {}

  CommandResult call(std::string_view name, const nlohmann::json& args);

 private:
  const Settings& settings_;
  const platform::WindowConfig& config_;
  platform::WindowControl& control_;
  platform::WindowQuery& query_;
  platform::EventEmitter& events_;
};

}  // namespace varnel
