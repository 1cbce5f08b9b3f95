// The stand-in account service: serves the account service's sign-in endpoints, a stand-in
// for Google's consent page and a sign-up page on 127.0.0.1, for development and tests.
//
//   stand-in-account-service [--port N] [options]
//
//   --port N                 port to listen on; 0 (the default) lets the system choose
//   --demo-email ADDR        the demo account with a password   (demo@varnel.test)
//   --demo-name NAME         its display name                    (Demo User)
//   --demo-password TEXT     its password                        (demo-password)
//   --no-password-email ADDR an account without a password       (nopassword@varnel.test)
//   --code DIGITS            the emailed code every address gets (123456)
//   --google-client-id ID    client identifier to insist on      (any)
//   --google-email ADDR      account a Google sign-in lands in   (demo@varnel.test)
//   --google-deny            the consent page answers access_denied instead of a code
//   --google-refuse-exchange the code exchange refuses every code (invalid_grant)
//   --apple-email ADDR       account an Apple sign-in lands in   (demo@varnel.test)
//   --no-apple               Apple sign-in reports itself not configured
//
// The first line on standard output is "listening on http://127.0.0.1:PORT". Each request is
// logged as method, path and status only: no query, body, password, code or token.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "account_service.hpp"

namespace {

int usage(const std::string& problem) {
  std::cerr << "stand-in-account-service: " << problem << "\n"
            << "usage: stand-in-account-service [--port N] [--demo-email ADDR] [--demo-name NAME]"
               " [--demo-password TEXT] [--no-password-email ADDR] [--code DIGITS]"
               " [--google-client-id ID] [--google-email ADDR] [--google-deny]"
               " [--google-refuse-exchange]"
               " [--apple-email ADDR] [--no-apple]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  standin::ServiceOptions options;
  int port = 0;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--google-deny") {
      options.google_denies = true;
      continue;
    }
    if (arg == "--google-refuse-exchange") {
      options.google_refuses_exchange = true;
      continue;
    }
    if (arg == "--no-apple") {
      options.apple_configured = false;
      continue;
    }
    if (i + 1 >= args.size()) return usage("unknown option or missing value: " + arg);
    const std::string& value = args[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const long number = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || number < 0 || number > 65535) {
        return usage("bad port: " + value);
      }
      port = static_cast<int>(number);
    } else if (arg == "--demo-email") {
      options.demo_email = value;
    } else if (arg == "--demo-name") {
      options.demo_name = value;
    } else if (arg == "--demo-password") {
      options.demo_password = value;
    } else if (arg == "--no-password-email") {
      options.no_password_email = value;
    } else if (arg == "--code") {
      options.email_code = value;
    } else if (arg == "--google-client-id") {
      options.google_client_id = value;
    } else if (arg == "--google-email") {
      options.google_email = value;
    } else if (arg == "--apple-email") {
      options.apple_email = value;
    } else {
      return usage("unknown option: " + arg);
    }
  }

  standin::ServiceState state(options);
  httplib::Server server;
  standin::install_account_routes(server, state);
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
  });

  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return usage("cannot listen on 127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    return usage("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  std::printf("listening on http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
