#include "signin/signin_commands.hpp"

namespace varnel {
namespace {

// Sign-in is not built yet: say so instead of pretending success.
CommandBody not_built(const char* name) {
  return [name](const Args&) -> CommandResult {
    return fail(std::string(name) + ": sign-in is not available in this build");
  };
}

}  // namespace

CommandBody google_login_command(LauncherServices&) { return not_built("google_login"); }
CommandBody apple_login_command(LauncherServices&) { return not_built("apple_login"); }
CommandBody email_login_request_command(LauncherServices&) { return not_built("email_login_request"); }
CommandBody email_login_verify_command(LauncherServices&) { return not_built("email_login_verify"); }
CommandBody password_login_command(LauncherServices&) { return not_built("password_login"); }
CommandBody open_signup_command(LauncherServices&) { return not_built("open_signup"); }

}  // namespace varnel
