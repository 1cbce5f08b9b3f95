#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/command.hpp"
#include "base/settings.hpp"
#include "platform/opener.hpp"
#include "signin/browser_attempt.hpp"

namespace varnel {

// Where the page hears that the browser may not have opened: an object with "provider",
// "address" (the sign-in address to offer for copying) and "reason" ("open_failed" or
// "no_request").
using SignInHint = std::function<void(const nlohmann::json&)>;

// The seven sign-in commands, in table order: google_login, apple_login, email_login_request,
// email_login_verify, password_login, cancel_browser_signin, open_signup. Each reads its
// arguments and the launcher's settings and calls the function that does the work. At most
// one browser sign-in runs: a new one ends the one before, and cancel_browser_signin ends it
// (answering whether there was one). Without `hint`, an opener failure ends a browser
// sign-in with the opener's error. `browser_signins` is the record of the browser sign-in
// under way, for an owner that must end it (when none is given, the commands keep their own).
void register_signin_commands(CommandRegistry& registry, const Settings& settings,
                              platform::Opener& opener, SignInHint hint = nullptr,
                              std::shared_ptr<signin::BrowserAttempts> browser_signins = nullptr);

}  // namespace varnel
