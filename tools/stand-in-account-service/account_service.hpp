#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace standin {

// What a developer can set on the command line; the defaults are documented in main.cpp.
struct ServiceOptions {
  std::string demo_email = "demo@varnel.test";
  std::string demo_name = "Demo User";
  std::string demo_password = "demo-password";
  // An account that exists but has no password yet.
  std::string no_password_email = "nopassword@varnel.test";
  // The emailed code every address receives.
  std::string email_code = "123456";
  // Empty: any client identifier is accepted.
  std::string google_client_id;
  std::string google_email = "demo@varnel.test";
  // The consent page sends the browser back with "error=access_denied" instead of a code.
  bool google_denies = false;
  // The code exchange refuses every code, as Google does with one that expired.
  bool google_refuses_exchange = false;
  bool apple_configured = true;
  std::string apple_email = "demo@varnel.test";
};

struct Account {
  std::string name;
  std::optional<std::string> password;
};

// Everything the service remembers while it runs. Nothing is written to disk.
class ServiceState {
 public:
  explicit ServiceState(ServiceOptions options);

  const ServiceOptions& options() const { return options_; }

  struct GoogleGrant {
    std::string challenge;
    std::string redirect_uri;
    std::string client_id;
  };
  struct PasswordClaim {
    std::string email;
    std::string password;
  };

  std::mutex mutex;
  std::map<std::string, Account> accounts;
  std::map<std::string, GoogleGrant> google_codes;
  std::map<std::string, std::string> apple_tokens;
  std::map<std::string, PasswordClaim> password_claims;

 private:
  ServiceOptions options_;
};

// Puts every route of the stand-in on `server`. Further routes (other stand-in hosts) can
// be added to the same server before it listens.
void install_account_routes(httplib::Server& server, ServiceState& state);

// Random text for codes, tokens and claims, from the system's secure generator.
std::string random_token(std::size_t bytes);

}  // namespace standin
