#include "signin/browser_signin.hpp"

#include <gtest/gtest.h>

#include "base/http_client.hpp"
#include "signin_fixtures.hpp"
#include "test_support.hpp"

namespace varnel::signin {
namespace {

using nlohmann::json;
using testing::Browser;
using testing::ScriptedService;
using testing::StandInService;
using namespace std::chrono_literals;

const std::string kClientId = "stand-in-client.apps.example";

GoogleSignInSettings google_at(const std::string& base, std::chrono::milliseconds wait = 30s) {
  return {base, kClientId, base + "/o/oauth2/v2/auth", wait};
}

OpenUrl through(Browser& browser) {
  return [&browser](const std::string& address) { return browser.open(address); };
}

TEST(BrowserSignIn, GoogleSignsInThroughTheStandInWithPkce) {
  StandInService service({"--google-client-id", kClientId, "--google-email", "g@varnel.test"});
  Browser browser("ja,en;q=0.8");
  auto result = google_login(google_at(service.base_url()), through(browser));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value()["email"], "g@varnel.test");
  EXPECT_EQ(result.value()["name"], "g");
  EXPECT_FALSE(result.value()["jwt"].get<std::string>().empty());
  EXPECT_FALSE(result.value().contains("passwordSet"));
  // The browser ended on the listener's page, in its own language.
  EXPECT_EQ(browser.last_page().status, 200);
  EXPECT_NE(browser.last_page().body.find("<html lang=\"ja\">"), std::string::npos);

  const std::string address = browser.opened().at(0);
  EXPECT_EQ(address.rfind(service.base_url() + "/o/oauth2/v2/auth?client_id=" + kClientId +
                              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A",
                          0),
            0u)
      << address;

  // Nothing the service logged gives away a password, a code or a session.
  EXPECT_TRUE(service.wait_for_log("POST /api/auth/google/desktop 200"));
  const std::string log = service.stop();
  for (const std::string secret : {"code=", "standin.", "demo-password", "123456", "4/"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(BrowserSignIn, AppleSignsInThroughTheStandIn) {
  StandInService service({"--apple-email", "apple@varnel.test"});
  Browser browser("ko-KR");
  auto result = apple_login(service.base_url(), 30s, through(browser));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(
      result.value(),
      (json{{"jwt", result.value()["jwt"]}, {"name", "apple"}, {"email", "apple@varnel.test"}}));
  EXPECT_EQ(browser.opened().at(0).rfind(
                service.base_url() + "/api/auth/apple/start?mode=desktop&port=", 0),
            0u);
  EXPECT_NE(browser.last_page().body.find("로그인 완료"), std::string::npos);
}

TEST(BrowserSignIn, AppleNeedsTheServiceToSayItIsConfigured) {
  StandInService off({"--no-apple"});
  Browser browser;
  auto result = apple_login(off.base_url(), 30s, through(browser));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "apple_not_configured");
  EXPECT_TRUE(browser.opened().empty());

  ScriptedService service;
  for (const std::string probe : {R"({"configured":"true"})", R"({"configured":1})", "[true]"}) {
    service.on("/api/auth/apple/start", {200, probe});
    auto outcome = apple_login(service.base_url(), 30s, through(browser));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "apple_not_configured") << probe;
  }
  service.on("/api/auth/apple/start", {200, "not json"});
  auto undecodable = apple_login(service.base_url(), 30s, through(browser));
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().rfind("error decoding response body: ", 0), 0u);
  EXPECT_TRUE(browser.opened().empty());
}

// A browser that skips the sign-in pages and calls the listener with `target` directly.
OpenUrl redirect_straight_to(const std::string& target, Browser& browser) {
  return [target, &browser](const std::string& address) {
    return browser.open("http://127.0.0.1:" + std::to_string(testing::port_in(address)) + target);
  };
}

TEST(BrowserSignIn, AppleSendsTheTokenAsItStoodAndReportsTheServicesAnswer) {
  struct Case {
    std::string target;
    std::string reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/?ott=a%2Fb+c", R"({"error":"expired_ott"})", "expired_ott"},
      {"/?ott=tok", R"({"jwt":1})", "apple_login_failed"},
      {"/?ott=tok", R"({"error":""})", ""},
      {"/?ott=", R"({"jwt":"t"})", "인증 정보를 받지 못했습니다."},
      {"/favicon.ico", R"({"jwt":"t"})", "인증 정보를 받지 못했습니다."},
  };
  ScriptedService service;
  service.on("/api/auth/apple/start", {200, R"({"configured":true})"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    service.on("/api/auth/apple/desktop/exchange", {400, c.reply});
    Browser browser;
    auto result = apple_login(service.base_url(), 30s, redirect_straight_to(c.target, browser));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(browser.last_page().status, 200);
  }
  ASSERT_GE(service.requests().size(), 2u);
  EXPECT_EQ(service.requests()[1].target, "/api/auth/apple/desktop/exchange");
  EXPECT_EQ(json::parse(service.requests()[1].body), (json{{"ott", "a%2Fb+c"}}));
}

TEST(BrowserSignIn, GoogleExchangeSendsTheCodeAndExplainsGooglesRefusal) {
  struct Case {
    std::string reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"error":"exchange_failed"})", "exchange_failed"},
      {R"({"google_error":"invalid_grant","google_status":400})",
       "로그인 실패 [400] invalid_grant: "},
      {R"({"error":"x","google_error":"e","google_error_description":"d","google_status":401,)"
       R"("google_raw":"{raw}"})",
       "x [401] e:d {raw}"},
      {R"({"error":"x","google_raw":"r","google_status":400.5})", "x [0] : r"},
      {R"({"error":"x","google_error":"e","google_status":"400"})", "x [0] e: "},
      {R"({"error":"x","google_error":"e","google_status":18446744073709551615})", "x [0] e: "},
      {R"({"error":"x","google_error":"e","google_status":-3})", "x [-3] e: "},
      {R"({"jwt":7,"google_error_description":"only a description"})", "로그인 실패"},
  };
  ScriptedService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    service.on("/api/auth/google/desktop", {400, c.reply});
    auto result =
        google_exchange(service.base_url(), "4/c+d", "verifier", "http://127.0.0.1:1/", kClientId);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(service.last_body(), (json{{"code", "4/c+d"},
                                       {"code_verifier", "verifier"},
                                       {"redirect_uri", "http://127.0.0.1:1/"},
                                       {"client_id", kClientId}}));

  service.on("/api/auth/google/desktop", {500, R"({"jwt":"t","user":{"name":"N"}})"});
  auto ok = google_exchange(service.base_url(), "c", "v", "r", kClientId);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value(), (json{{"jwt", "t"}, {"name", "N"}, {"email", ""}}));
}

TEST(BrowserSignIn, GoogleDecodesTheCodeForTheExchange) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/cb?scope=email&code=4%2F0Ab+x&authuser=0", "4/0Ab+x"},
      {"/?code=%C3%28", "%C3%28"},
      // A raw byte that is not UTF-8 cannot go into JSON as it is; it must not end the
      // command either.
      {"/?code=a\xFF%2Fb", "a\xEF\xBF\xBD%2Fb"},
  };
  ScriptedService service;
  service.on("/api/auth/google/desktop", {200, R"({"jwt":"t"})"});
  for (const auto& [target, code] : cases) {
    Browser browser;
    auto result =
        google_login(google_at(service.base_url()), redirect_straight_to(target, browser));
    ASSERT_TRUE(result.ok()) << result.error();
    const json sent = service.last_body();
    EXPECT_EQ(sent["code"], code);
    EXPECT_EQ(sent["client_id"], kClientId);
    EXPECT_EQ(sent["code_verifier"].get<std::string>().size(), 64u);
    // The redirect URI is sent as it was used, not encoded.
    const std::string address = browser.opened().at(0);
    EXPECT_EQ(sent["redirect_uri"],
              "http://127.0.0.1:" + std::to_string(testing::port_in(address)) + "/");
  }
}

TEST(BrowserSignIn, GoogleWithoutACodeFailsAndTheBrowserStillSeesTheDonePage) {
  ScriptedService service;
  for (const std::string target : {"/?error=access_denied", "/favicon.ico", "/?code="}) {
    Browser browser;
    auto result =
        google_login(google_at(service.base_url()), redirect_straight_to(target, browser));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "인증 코드를 받지 못했습니다.");
    EXPECT_EQ(browser.last_page().status, 200);
    EXPECT_NE(browser.last_page().head.find("text/html; charset=utf-8"), std::string::npos);
  }
  EXPECT_TRUE(service.requests().empty()) << "no exchange without a code";
}

TEST(BrowserSignIn, GivesUpAfterTheWaitLimitAndALateRedirectStillGetsThePage) {
  ScriptedService service;
  std::string opened;
  const OpenUrl remember = [&opened](const std::string& address) {
    opened = address;
    return ok_status();
  };
  const auto began = std::chrono::steady_clock::now();
  auto google = google_login(google_at(service.base_url(), 300ms), remember);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  ASSERT_FALSE(google.ok());
  EXPECT_EQ(google.error(), "로그인 시간이 초과됐습니다.");

  auto late = testing::raw_exchange(testing::port_in(opened),
                                    "GET /?code=late HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
  EXPECT_TRUE(service.requests().empty());

  service.on("/api/auth/apple/start", {200, R"({"configured":true})"});
  auto apple = apple_login(service.base_url(), 100ms, remember);
  ASSERT_FALSE(apple.ok());
  EXPECT_EQ(apple.error(), "로그인 시간이 초과됐습니다.");
  // Its listener still waits; a late browser gets the page and lets it end.
  auto late_apple =
      testing::raw_exchange(testing::port_in(opened), "GET /?ott=late HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(late_apple);
  EXPECT_EQ(late_apple->status, 200);
  EXPECT_EQ(service.requests().size(), 1u) << "only the probe; no exchange after the time-out";
}

TEST(BrowserSignIn, AnOpenerFailureEndsTheAttempt) {
  ScriptedService service;
  service.on("/api/auth/apple/start", {200, R"({"configured":true})"});
  const OpenUrl broken = [](const std::string&) {
    return Status(fail("xdg-open: No such file or directory (os error 2)"));
  };
  auto google = google_login(google_at(service.base_url()), broken);
  ASSERT_FALSE(google.ok());
  EXPECT_EQ(google.error(), "xdg-open: No such file or directory (os error 2)");
  auto apple = apple_login(service.base_url(), 30s, broken);
  ASSERT_FALSE(apple.ok());
  EXPECT_EQ(apple.error(), "xdg-open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace varnel::signin
