#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "base/result.hpp"
#include "base/settings.hpp"

// Sign-in calls that talk to the account service directly, without a browser. Each takes
// the service's base URL (scheme and host, no trailing slash) and uses a fresh HTTP client
// with the given time limits (the build's, unless a caller says otherwise).
namespace varnel::signin {

// The account service's time limits as the build sets them.
inline HttpLimits account_limits(const Settings& settings = compiled_settings()) {
  return {.connect = settings.signin_connect_limit, .total = settings.signin_total_limit};
}

// Asks for an emailed sign-in code. Succeeds with the reply's "pwClaim" text, else null.
Result<nlohmann::json> email_login_request(const std::string& base_url, const std::string& email,
                                           const std::optional<std::string>& locale,
                                           const std::optional<std::string>& password,
                                           const HttpLimits& limits = account_limits());

// Trades the emailed code for a session (with "passwordSet").
Result<nlohmann::json> email_login_verify(const std::string& base_url, const std::string& email,
                                          const std::string& code,
                                          const std::optional<std::string>& pw_claim,
                                          const HttpLimits& limits = account_limits());

Result<nlohmann::json> password_login(const std::string& base_url, const std::string& email,
                                      const std::string& password,
                                      const HttpLimits& limits = account_limits());

}  // namespace varnel::signin
