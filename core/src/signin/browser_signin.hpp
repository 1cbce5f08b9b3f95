#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "base/result.hpp"
#include "signin/account_service.hpp"
#include "signin/browser_attempt.hpp"

// Sign-in through the user's browser: a one-shot loopback listener receives the browser's
// redirect, and what it carried is traded for a session at the account service. The browser
// is answered once the outcome is known, and an attempt can be cancelled at any time.
namespace varnel::signin {

// Opens an address in the browser; the launcher passes its system opener, tests a double.
using OpenUrl = std::function<Status(const std::string&)>;

inline constexpr std::chrono::milliseconds kBrowserWaitLimit = std::chrono::seconds(300);
// Without a redirect by then, the page is told the browser may not have opened.
inline constexpr std::chrono::milliseconds kBrowserHintAfter = std::chrono::seconds(15);
// How long the browser's page waits for the outcome of the exchange.
inline constexpr std::chrono::milliseconds kBrowserAnswerLimit = std::chrono::seconds(10);

struct BrowserTimes {
  std::chrono::milliseconds wait_limit = kBrowserWaitLimit;
  std::chrono::milliseconds hint_after = kBrowserHintAfter;
  std::chrono::milliseconds answer_limit = kBrowserAnswerLimit;
};

// What the page hears when the browser seems not to have opened: the address to offer for
// copying. `reason` is "open_failed" (the opener failed) or "no_request" (no redirect yet
// after the hint time).
struct BrowserHint {
  std::string provider;
  std::string address;
  std::string reason;
};
using OnBrowserHint = std::function<void(const BrowserHint&)>;

// What a browser sign-in needs besides the provider's own settings.
struct BrowserFlow {
  OpenUrl open_url = nullptr;
  // None: no hint is given, and an opener failure ends the attempt with its error text.
  // Otherwise an opener failure is a hint and the attempt waits on, for the address copied
  // into a browser by hand.
  OnBrowserHint on_hint = nullptr;
  // The attempt under way, shared by every sign-in of the launcher and its cancel. None:
  // the attempt is on its own.
  std::shared_ptr<BrowserAttempts> attempts = nullptr;
  BrowserTimes times = {};
};

struct GoogleSignInSettings {
  std::string account_base_url;
  std::string client_id;
  std::string auth_endpoint;
  HttpLimits limits = account_limits();
};

// Google, authorization code with PKCE. Returns the session ("jwt", "name", "email").
Result<nlohmann::json> google_login(const GoogleSignInSettings& settings, const BrowserFlow& flow);

// Apple, carried out by the account service, which hands back a one-time token.
Result<nlohmann::json> apple_login(const std::string& account_base_url, const BrowserFlow& flow,
                                   const HttpLimits& limits = account_limits());

// The address the browser is sent to for Google's consent, parameters in a fixed order.
std::string google_authorization_url(const std::string& auth_endpoint, const std::string& client_id,
                                     const std::string& redirect_uri, const std::string& challenge);

// Trades Google's authorization code for a session at the account service.
Result<nlohmann::json> google_exchange(const std::string& account_base_url, const std::string& code,
                                       const std::string& verifier, const std::string& redirect_uri,
                                       const std::string& client_id,
                                       const HttpLimits& limits = account_limits());

// The failure text of a Google exchange reply that carries no session.
std::string google_error_text(const nlohmann::json& reply);

}  // namespace varnel::signin
