#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

// Sign-in calls that talk to the account service directly, without a browser. Each takes
// the service's base URL (scheme and host, no trailing slash) and uses a fresh HTTP client.
namespace varnel::signin {

// Asks for an emailed sign-in code. Succeeds with the reply's "pwClaim" text, else null.
Result<nlohmann::json> email_login_request(const std::string& base_url, const std::string& email,
                                           const std::optional<std::string>& locale,
                                           const std::optional<std::string>& password);

// Trades the emailed code for a session (with "passwordSet").
Result<nlohmann::json> email_login_verify(const std::string& base_url, const std::string& email,
                                          const std::string& code,
                                          const std::optional<std::string>& pw_claim);

Result<nlohmann::json> password_login(const std::string& base_url, const std::string& email,
                                      const std::string& password);

}  // namespace varnel::signin
