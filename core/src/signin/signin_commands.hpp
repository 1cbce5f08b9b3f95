#pragma once

#include "lib/dispatcher.hpp"
#include "lib/launcher_services.hpp"

namespace varnel {

CommandBody google_login_command(LauncherServices& services);
CommandBody apple_login_command(LauncherServices& services);
CommandBody email_login_request_command(LauncherServices& services);
CommandBody email_login_verify_command(LauncherServices& services);
CommandBody password_login_command(LauncherServices& services);
CommandBody open_signup_command(LauncherServices& services);

}  // namespace varnel
