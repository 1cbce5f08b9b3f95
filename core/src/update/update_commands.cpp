#include "update/update_commands.hpp"

namespace varnel {
namespace {

// Self-update is not built yet: say so instead of pretending there is nothing to install.
CommandBody not_built(const char* name) {
  return [name](const Args&) -> CommandResult {
    return fail(std::string(name) + ": self-update is not available in this build");
  };
}

}  // namespace

CommandBody check_update_command(LauncherServices&) { return not_built("check_update"); }
CommandBody install_update_command(LauncherServices&) { return not_built("install_update"); }

}  // namespace varnel
