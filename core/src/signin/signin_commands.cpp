#include "signin/signin_commands.hpp"

#include "signin/account_service.hpp"
#include "signin/browser_signin.hpp"
#include "signin/open_links.hpp"

// The six sign-in commands: each reads its arguments and the launcher's settings and calls
// the function that does the work.
namespace varnel {
namespace {

signin::OpenUrl browser_of(LauncherServices& services) {
  return [&services](const std::string& address) {
    return signin::open_url(services.opener, address);
  };
}

CommandResult as_command_result(Result<nlohmann::json> result) {
  if (!result) return fail(result.error());
  return std::move(result.value());
}

CommandResult as_command_result(Status status) {
  if (!status) return fail(status.error());
  return nlohmann::json();
}

}  // namespace

CommandBody google_login_command(LauncherServices& services) {
  return [&services](const Args&) -> CommandResult {
    const Settings& settings = services.settings;
    const signin::GoogleSignInSettings google{settings.account_base_url, settings.google_client_id,
                                              settings.google_auth_endpoint,
                                              signin::kBrowserWaitLimit};
    return as_command_result(signin::google_login(google, browser_of(services)));
  };
}

CommandBody apple_login_command(LauncherServices& services) {
  return [&services](const Args&) -> CommandResult {
    return as_command_result(signin::apple_login(services.settings.account_base_url,
                                                 signin::kBrowserWaitLimit, browser_of(services)));
  };
}

CommandBody email_login_request_command(LauncherServices& services) {
  return [&services](const Args& args) -> CommandResult {
    return as_command_result(
        signin::email_login_request(services.settings.account_base_url, args.text("email"),
                                    args.optional("locale"), args.optional("password")));
  };
}

CommandBody email_login_verify_command(LauncherServices& services) {
  return [&services](const Args& args) -> CommandResult {
    return as_command_result(signin::email_login_verify(services.settings.account_base_url,
                                                        args.text("email"), args.text("code"),
                                                        args.optional("pwClaim")));
  };
}

CommandBody password_login_command(LauncherServices& services) {
  return [&services](const Args& args) -> CommandResult {
    return as_command_result(signin::password_login(services.settings.account_base_url,
                                                    args.text("email"), args.text("password")));
  };
}

CommandBody open_signup_command(LauncherServices& services) {
  return [&services](const Args& args) -> CommandResult {
    const std::string address =
        signin::signup_url(services.settings.account_base_url, args.optional("locale"));
    return as_command_result(signin::open_url(services.opener, address));
  };
}

}  // namespace varnel
