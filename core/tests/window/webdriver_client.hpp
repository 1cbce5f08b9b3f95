#pragma once

#include <httplib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace varnel::testing {

// A port on 127.0.0.1 that was free a moment ago, for a server the test starts.
int free_loopback_port();

// A WebDriver session with a running launcher, through WebKitWebDriver on loopback.
class WebDriver {
 public:
  explicit WebDriver(int port);

  bool ready();
  Status open();
  Result<nlohmann::json> call(const std::string& method, const std::string& path,
                              const nlohmann::json& body = nlohmann::json::object());
  // Runs `script` in the page and answers what it returns.
  Result<nlohmann::json> run(const std::string& script,
                             const nlohmann::json& args = nlohmann::json::array());
  // Runs `script` in the page and answers what it hands to the callback WebDriver passes as
  // its last argument, for work that ends later (a promise, the next frame).
  Result<nlohmann::json> run_async(const std::string& script,
                                   const nlohmann::json& args = nlohmann::json::array());
  // Calls the page's bridge and answers {"ok": value} or {"err": text}.
  Result<nlohmann::json> invoke(const std::string& cmd, const nlohmann::json& args);

  // The element a CSS selector finds, as WebDriver's element reference.
  Result<std::string> find(const std::string& css);
  Status click(const std::string& css);
  Status type(const std::string& css, const std::string& text);

 private:
  httplib::Client http_;
  std::string session_;
};

}  // namespace varnel::testing
