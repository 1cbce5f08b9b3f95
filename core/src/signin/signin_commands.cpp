/*
 * Connects the command registry to the functions that sign a user in. Each handler builds its call
 * from the arguments and the settings at the moment it runs, and the sign-in calls pass their
 * result through answer_json, which logs failures. The handlers keep references to `settings` and
 * `opener`, so both must outlive the registered commands. The browser sign-ins and the cancel work
 * on one shared BrowserAttempts record.
 */
#include "signin/signin_commands.hpp"

#include "base/log.hpp"
#include "signin/account_service.hpp"
#include "signin/browser_signin.hpp"
#include "signin/failure_kind.hpp"
#include "signin/open_links.hpp"

namespace varnel {
namespace {

// A failed sign-in is logged by its kind, never with what the user typed or got back.
CommandResult answer_json(const char* command, Result<nlohmann::json> result) {
  if (!result) {
    // Only the log is cut down to the kind of failure; the caller still gets the full error from
    // the fail below.
    log::warn(std::string("sign-in failed: ") + command + ": " +
              signin::failure_kind(result.error()));
    return fail(result.error());
  }
  return std::move(result).value();
}

}  // namespace

void register_signin_commands(CommandRegistry& registry, const Settings& settings,
                              platform::Opener& opener, SignInHint hint,
                              std::shared_ptr<signin::BrowserAttempts> browser_signins) {
  signin::BrowserFlow browser;
  browser.open_url = [&opener](const std::string& address) {
    return signin::open_url(opener, address);
  };
  // The test has to come before `hint` is moved into the callback; after that the parameter must
  // not be used.
  if (hint) {
    browser.on_hint = [hint = std::move(hint)](const signin::BrowserHint& told) {
      hint({{"provider", told.provider}, {"address", told.address}, {"reason", told.reason}});
    };
  }
  // The one browser sign-in under way, shared by both providers and the cancel.
  browser.attempts =
      browser_signins ? std::move(browser_signins) : std::make_shared<signin::BrowserAttempts>();

  // The handler takes its own copy of `browser`, so every field must be set by now. The copies
  // still share one record, because `attempts` is a shared pointer.
  registry.add("google_login", Mode::Task, {}, [&settings, browser](const Args&) {
    const signin::GoogleSignInSettings google{settings.account_base_url, settings.google_client_id,
                                              settings.google_auth_endpoint,
                                              signin::account_limits(settings)};
    return answer_json("google_login", signin::google_login(google, browser));
  });
  registry.add("apple_login", Mode::Task, {}, [&settings, browser](const Args&) {
    return answer_json("apple_login", signin::apple_login(settings.account_base_url, browser,
                                                          signin::account_limits(settings)));
  });
  // The names declared here are the ones the handler looks up in `args`, so a rename has to change
  // both. Optional arguments are passed on as they come, present or not.
  registry.add("email_login_request", Mode::Task,
               {text_arg("email"), optional_arg("locale"), optional_arg("password")},
               [&settings](const Args& args) {
                 return answer_json(
                     "email_login_request",
                     signin::email_login_request(settings.account_base_url, args.text("email"),
                                                 args.optional("locale"), args.optional("password"),
                                                 signin::account_limits(settings)));
               });
  registry.add("email_login_verify", Mode::Task,
               {text_arg("email"), text_arg("code"), optional_arg("pwClaim")},
               [&settings](const Args& args) {
                 return answer_json(
                     "email_login_verify",
                     signin::email_login_verify(settings.account_base_url, args.text("email"),
                                                args.text("code"), args.optional("pwClaim"),
                                                signin::account_limits(settings)));
               });
  registry.add("password_login", Mode::Task, {text_arg("email"), text_arg("password")},
               [&settings](const Args& args) {
                 return answer_json("password_login",
                                    signin::password_login(
                                        settings.account_base_url, args.text("email"),
                                        args.text("password"), signin::account_limits(settings)));
               });
  // Holds just the shared record, which keeps it alive for this handler even when the owner that
  // supplied it has let go.
  registry.add("cancel_browser_signin", Mode::Now, {}, [attempts = browser.attempts](const Args&) {
    return CommandResult(nlohmann::json(attempts->cancel()));
  });
  // Uses answer instead of answer_json, so a page that fails to open is not logged here as a
  // failed sign-in.
  registry.add(
      "open_signup", Mode::Now, {optional_arg("locale")}, [&settings, &opener](const Args& args) {
        return answer(signin::open_url(
            opener, signin::signup_url(settings.account_base_url, args.optional("locale"))));
      });
}

}  // namespace varnel
