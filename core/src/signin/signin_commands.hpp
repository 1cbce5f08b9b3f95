#pragma once

#include "base/command.hpp"
#include "base/settings.hpp"
#include "platform/opener.hpp"

namespace varnel {

// The six sign-in commands, in table order: google_login, apple_login, email_login_request,
// email_login_verify, password_login, open_signup. Each reads its arguments and the
// launcher's settings and calls the function that does the work.
void register_signin_commands(CommandRegistry& registry, const Settings& settings,
                              platform::Opener& opener);

}  // namespace varnel
