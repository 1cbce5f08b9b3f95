#pragma once

#include "lib/dispatcher.hpp"
#include "lib/launcher_services.hpp"

namespace varnel {

// Registers the launcher's sixteen commands, in table order, with their argument keys,
// types and modes.
void register_launcher_commands(Dispatcher& dispatcher, LauncherServices& services);

}  // namespace varnel
