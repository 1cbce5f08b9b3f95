#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

// Sign-in through the user's browser: a one-shot loopback listener receives the browser's
// redirect, and what it carried is traded for a session at the account service.
namespace varnel::signin {

// Opens an address in the browser; the launcher passes its system opener, tests a double.
using OpenUrl = std::function<Status(const std::string&)>;

inline constexpr std::chrono::milliseconds kBrowserWaitLimit = std::chrono::seconds(300);

struct GoogleSignInSettings {
  std::string account_base_url;
  std::string client_id;
  std::string auth_endpoint;
  std::chrono::milliseconds wait_limit = kBrowserWaitLimit;
};

// Google, authorization code with PKCE. Returns the session ("jwt", "name", "email").
Result<nlohmann::json> google_login(const GoogleSignInSettings& settings, const OpenUrl& open_url);

// Apple, carried out by the account service, which hands back a one-time token.
Result<nlohmann::json> apple_login(const std::string& account_base_url,
                                   std::chrono::milliseconds wait_limit, const OpenUrl& open_url);

// The address the browser is sent to for Google's consent, parameters in a fixed order.
std::string google_authorization_url(const std::string& auth_endpoint, const std::string& client_id,
                                     const std::string& redirect_uri, const std::string& challenge);

// Trades Google's authorization code for a session at the account service.
Result<nlohmann::json> google_exchange(const std::string& account_base_url, const std::string& code,
                                       const std::string& verifier, const std::string& redirect_uri,
                                       const std::string& client_id);

// The failure text of a Google exchange reply that carries no session.
std::string google_error_text(const nlohmann::json& reply);

}  // namespace varnel::signin
