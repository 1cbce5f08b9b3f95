#pragma once

#include "lib/dispatcher.hpp"
#include "lib/launcher_services.hpp"

namespace varnel {

CommandBody check_update_command(LauncherServices& services);
CommandBody install_update_command(LauncherServices& services);

}  // namespace varnel
