/*
 * Runs the Google and Apple browser sign-ins from the first address to the final page. A sign-in
 * starts a listener, hands an address to BrowserFlow::open_url, waits for the redirect, trades its
 * code or token with the service and answers the browser with a page that tells the outcome.
 * StandInService plays whole runs, ScriptedService gives fixed replies, and the openers decide
 * what the browser does. Flows that share a BrowserAttempts object can be cancelled or replaced by
 * the next one. Sign-in calls block, so tests that step in midway run them or their helpers on
 * threads.
 */
#include "signin/browser_signin.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/http_client.hpp"
#include "signin/signin_texts.hpp"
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

GoogleSignInSettings google_at(const std::string& base) {
  // The consent page is on the test service too, so the browser is not sent to the real provider.
  return {base, kClientId, base + "/o/oauth2/v2/auth"};
}

// The flow holds a reference to the browser, which must outlive the sign-in.
BrowserFlow through(Browser& browser, std::chrono::milliseconds wait = 30s) {
  BrowserFlow flow;
  flow.open_url = [&browser](const std::string& address) { return browser.open(address); };
  flow.times.wait_limit = wait;
  return flow;
}

TEST(BrowserSignIn, GoogleSignsInThroughTheStandInWithPkce) {
  StandInService service({"--google-client-id", kClientId, "--google-email", "g@varnel.test"});
  Browser browser("ja,en;q=0.8");
  auto result = google_login(google_at(service.base_url()), through(browser));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value()["email"], "g@varnel.test");
  EXPECT_EQ(result.value()["name"], "g");
  EXPECT_FALSE(result.value()["jwt"].get<std::string>().empty());
  // Unlike the email code sign-in, this result has no passwordSet.
  EXPECT_FALSE(result.value().contains("passwordSet"));
  // The browser ended on the listener's page, in its own language.
  EXPECT_EQ(browser.last_page().status, 200);
  EXPECT_NE(browser.last_page().body.find("<html lang=\"ja\">"), std::string::npos);

  const std::string address = browser.opened().at(0);
  // Just the start is compared, because the port that follows is chosen at run time.
  EXPECT_EQ(address.rfind(service.base_url() + "/o/oauth2/v2/auth?client_id=" + kClientId +
                              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A",
                          0),
            0u)
      << address;

  // Nothing the service logged gives away a password, a code or a session.
  EXPECT_TRUE(service.wait_for_log("POST /api/auth/google/desktop 200"));
  // The exchange's log line is awaited first, so the log searched below does cover the request
  // that carried the code.
  const std::string log = service.stop();
  for (const std::string secret : {"code=", "standin.", "demo-password", "123456", "4/"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(BrowserSignIn, AppleSignsInThroughTheStandIn) {
  StandInService service({"--apple-email", "apple@varnel.test"});
  Browser browser("ko-KR");
  auto result = apple_login(service.base_url(), through(browser));
  ASSERT_TRUE(result.ok()) << result.error();
  // The token is taken from the result itself, so the comparison covers the other fields and rules
  // out extra ones.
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
  auto result = apple_login(off.base_url(), through(browser));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "apple_not_configured");
  // An unconfigured service must end the attempt before a browser opens.
  EXPECT_TRUE(browser.opened().empty());

  ScriptedService service;
  // The JSON boolean true is what counts: the text "true", the number 1 and an array are refused.
  for (const std::string probe : {R"({"configured":"true"})", R"({"configured":1})", "[true]"}) {
    service.on("/api/auth/apple/start", {200, probe});
    auto outcome = apple_login(service.base_url(), through(browser));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "apple_not_configured") << probe;
  }
  service.on("/api/auth/apple/start", {200, "not json"});
  auto undecodable = apple_login(service.base_url(), through(browser));
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().rfind("error decoding response body: ", 0), 0u);
  EXPECT_TRUE(browser.opened().empty());
}

// A browser that skips the sign-in pages and calls the listener with `target` directly.
BrowserFlow redirect_straight_to(const std::string& target, Browser& browser) {
  BrowserFlow flow;
  // The target is copied into the callback, which runs after the caller's string may be gone; the
  // browser is held by reference and must live on.
  flow.open_url = [target, &browser](const std::string& address) {
    // The port comes from the address that would have been opened, so the request reaches the
    // listener of this very attempt.
    return browser.open("http://127.0.0.1:" + std::to_string(testing::port_in(address)) + target);
  };
  return flow;
}

TEST(BrowserSignIn, AppleSendsTheTokenAsItStoodAndReportsTheServicesAnswer) {
  struct Case {
    std::string target;
    std::string reply;
    std::string error;
  };
  // The token is passed on without decoding. A "jwt" that is a number counts as missing and gives
  // the fallback "apple_login_failed". The last two rows have no token in the redirect while their
  // replies hold a "jwt", so the fixed text shows that the exchange was not what decided.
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
    auto result = apple_login(service.base_url(), redirect_straight_to(c.target, browser));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    // A failed sign-in still gets a page with status 200; its title tells the outcome.
    EXPECT_EQ(browser.last_page().status, 200);
    EXPECT_EQ(testing::page_title(browser.last_page()), "Not signed in");
  }
  // Request 0 is the question whether Apple is configured, request 1 the exchange of the first
  // row.
  ASSERT_GE(service.requests().size(), 2u);
  EXPECT_EQ(service.requests()[1].target, "/api/auth/apple/desktop/exchange");
  EXPECT_EQ(json::parse(service.requests()[1].body), (json{{"ott", "a%2Fb+c"}}));
}

TEST(BrowserSignIn, GoogleExchangeSendsTheCodeAndExplainsGooglesRefusal) {
  struct Case {
    std::string reply;
    std::string error;
  };
  // The text is built as "error [status] google_error:description raw" with missing parts left
  // empty, so error "x" with just the raw text "r" gives "x [0] : r". The bracketed form needs
  // google_error or google_raw; a description alone does not bring it. A status that is a
  // fraction, a text or 2^64-1, too big for a signed 64-bit number, reads as 0, while -3 is kept.
  // A missing "error" gives the Korean default.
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
  // The rows send the same arguments, so the last body speaks for them; "4/c+d" must arrive
  // unchanged.
  EXPECT_EQ(service.last_body(), (json{{"code", "4/c+d"},
                                       {"code_verifier", "verifier"},
                                       {"redirect_uri", "http://127.0.0.1:1/"},
                                       {"client_id", kClientId}}));

  // A session in the body wins over status 500, and the absent email becomes "".
  service.on("/api/auth/google/desktop", {500, R"({"jwt":"t","user":{"name":"N"}})"});
  auto ok = google_exchange(service.base_url(), "c", "v", "r", kClientId);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value(), (json{{"jwt", "t"}, {"name", "N"}, {"email", ""}}));
}

TEST(BrowserSignIn, GoogleDecodesTheCodeForTheExchange) {
  // %2F is decoded to "/", but "+" stays a plus and does not become a space. %C3%28 would decode
  // to bytes that are not UTF-8, since C3 needs a second byte from 80 to BF, so that code is kept
  // as it came.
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
    // PKCE allows a verifier of 43 to 128 characters.
    EXPECT_EQ(sent["code_verifier"].get<std::string>().size(), 64u);
    // The redirect URI is sent as it was used, not encoded.
    const std::string address = browser.opened().at(0);
    EXPECT_EQ(sent["redirect_uri"],
              "http://127.0.0.1:" + std::to_string(testing::port_in(address)) + "/");
  }
}

// The page's title for each way an attempt can end, in three of the nine languages.
struct Titles {
  std::string accept_language;
  std::string signed_in;
  std::string not_signed_in;
  // The page stopped waiting before the exchange had answered.
  std::string unconfirmed;
  // The attempt was cancelled while the exchange ran.
  std::string ended;
};

const std::vector<Titles> kTitles = {
    {"en-GB,en;q=0.9", "Signed in", "Not signed in", "Return to VARNEL", "This sign-in has ended"},
    {"ko-KR", "로그인 완료", "로그인되지 않았습니다", "VARNEL로 돌아가세요",
     "이 로그인은 종료됐습니다"},
    {"zh-TW,zh;q=0.9", "登入成功", "未登入", "請返回 VARNEL", "此次登入已結束"},
};

// Runs eight endings in three languages, 24 sign-ins, and checks both what the caller gets back
// and what the browser shows.
TEST(BrowserSignIn, TheBrowserPageSaysHowTheSignInEnded) {
  StandInService service;
  StandInService denying({"--google-deny"});
  StandInService refusing({"--google-refuse-exchange"});
  // Holds the exchange until released: the outcome comes after the page stopped waiting, or
  // after the attempt was cancelled.
  ScriptedService slow;
  slow.on("/api/auth/google/desktop", {200, R"({"jwt":"t"})"});
  // One hold covers the held cases of the three languages; release() lets go of the request that
  // waits.
  slow.hold("/api/auth/google/desktop");

  enum class Shown { SignedIn, NotSignedIn, Unconfirmed, Ended };
  struct Case {
    std::string name;
    // A pointer, so that the loop can recognise the held service by comparing with &held.
    const std::string* base;
    // Empty: the browser goes through the consent page; else straight to the listener.
    std::string target;
    bool cancel_during_exchange;
    std::string error;
    Shown shown;
  };
  // Kept in named strings because the rows store their addresses.
  const std::string base = service.base_url();
  const std::string denied = denying.base_url();
  const std::string refused = refusing.base_url();
  const std::string held = slow.base_url();
  const std::vector<Case> cases = {
      {"success", &base, "", false, "", Shown::SignedIn},
      {"consent refused", &denied, "", false, texts::kNoGoogleCode, Shown::NotSignedIn},
      {"error redirect", &base, "/?error=server_error&error_description=x", false,
       texts::kNoGoogleCode, Shown::NotSignedIn},
      {"missing code", &base, "/favicon.ico", false, texts::kNoGoogleCode, Shown::NotSignedIn},
      {"empty code", &base, "/?code=", false, texts::kNoGoogleCode, Shown::NotSignedIn},
      {"exchange refused", &refused, "", false,
       "google_exchange_failed [400] invalid_grant:Bad Request ", Shown::NotSignedIn},
      {"exchange slower than the page waits", &held, "/?code=c", false, "", Shown::Unconfirmed},
      {"cancelled during the exchange", &held, "/?code=c", true, texts::kCancelled, Shown::Ended},
  };
  for (const auto& titles : kTitles) {
    for (const auto& c : cases) {
      SCOPED_TRACE(titles.accept_language + ": " + c.name);
      Browser browser(titles.accept_language);
      BrowserFlow flow =
          c.target.empty() ? through(browser) : redirect_straight_to(c.target, browser);
      // New for each run, so the cancel reaches this attempt and no other.
      flow.attempts = std::make_shared<BrowserAttempts>();
      // The page waits for the exchange only briefly when the exchange is held.
      if (c.base == &held && !c.cancel_during_exchange) flow.times.answer_limit = 100ms;
      std::thread canceller;
      // Cancelling waits until the service holds the exchange; sooner, it would hit the wait for
      // the redirect, which is a different ending.
      if (c.cancel_during_exchange) {
        canceller = std::thread([&] {
          EXPECT_TRUE(varnel::testing::wait_until([&] { return slow.holding_one(); }));
          EXPECT_TRUE(flow.attempts->cancel());
        });
      }
      std::thread releaser;
      if (c.base == &held) {
        // The held exchange is let go once the browser has its page.
        releaser = std::thread([&] {
          EXPECT_TRUE(varnel::testing::wait_until([&] { return slow.holding_one(); }));
          browser.last_page();
          slow.release();
        });
      }
      // This call blocks until the attempt ends, so the helper threads must already be running.
      auto result = google_login(google_at(*c.base), flow);
      // Joined before the assertions: a fatal one returns from the test, and destroying a joinable
      // thread ends the process.
      if (canceller.joinable()) canceller.join();
      if (releaser.joinable()) releaser.join();
      // The slow exchange belongs here as well: it is released after the page gave up, so the
      // caller still gets a session.
      if (c.error.empty()) {
        EXPECT_TRUE(result.ok()) << result.error();
      } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
      }
      const auto page = browser.last_page();
      EXPECT_EQ(page.status, 200);
      const std::string title = testing::page_title(page);
      switch (c.shown) {
        case Shown::SignedIn:
          EXPECT_EQ(title, titles.signed_in);
          break;
        case Shown::NotSignedIn:
          EXPECT_EQ(title, titles.not_signed_in);
          break;
        case Shown::Unconfirmed:
          EXPECT_EQ(title, titles.unconfirmed);
          break;
        case Shown::Ended:
          EXPECT_EQ(title, titles.ended);
          break;
      }
      // The search minds capitals, so "Not signed in" does not contain "Signed in".
      if (c.shown != Shown::SignedIn) {
        EXPECT_EQ(page.body.find(titles.signed_in), std::string::npos);
      }
    }
  }
}

TEST(BrowserSignIn, AppleTellsTheBrowserTheOutcomeToo) {
  StandInService service({"--apple-email", "apple@varnel.test"});
  Browser browser("en");
  ASSERT_TRUE(apple_login(service.base_url(), through(browser)).ok());
  EXPECT_EQ(testing::page_title(browser.last_page()), "Signed in");

  // The token is good once: the second exchange is refused, and the browser hears it.
  ScriptedService refusing;
  refusing.on("/api/auth/apple/start", {200, R"({"configured":true})"});
  refusing.on("/api/auth/apple/desktop/exchange", {400, R"({"error":"invalid_ott"})"});
  Browser second("ko");
  // The redirect carries a token, so the attempt gets as far as the refused exchange.
  auto result = apple_login(refusing.base_url(), redirect_straight_to("/?ott=used", second));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "invalid_ott");
  EXPECT_EQ(testing::page_title(second.last_page()), "로그인되지 않았습니다");
}

// An opener that notes the address and opens nothing, like a desktop without a browser.
struct SilentOpener {
  // The opener runs on the sign-in's thread while the test polls last().
  std::mutex mutex;
  std::vector<std::string> addresses;

  // The callback refers to this object, which must outlive the sign-in. Its success answer makes
  // the attempt go on waiting for a redirect.
  OpenUrl open() {
    return [this](const std::string& address) {
      std::lock_guard lock(mutex);
      addresses.push_back(address);
      return ok_status();
    };
  }
  // Empty until the opener was called. A value means that the listener has its port, since the
  // address contains it.
  std::optional<std::string> last() {
    std::lock_guard lock(mutex);
    if (addresses.empty()) return std::nullopt;
    return addresses.back();
  }
};

TEST(BrowserSignIn, CancelTimeOutAndANewAttemptEachFreeTheListenersPortAndThread) {
  // One object for the attempts below, as cancelling and replacing work across flows that share
  // it.
  const auto attempts = std::make_shared<BrowserAttempts>();
  EXPECT_FALSE(attempts->cancel()) << "nothing to cancel yet";
  // No service runs yet (its server starts threads of its own): a cancelled attempt never
  // gets as far as the exchange.
  const std::string nowhere = "http://127.0.0.1:9";
  // A runtime that starts a helper thread with the process's first thread (ThreadSanitizer's
  // does) has it before the count.
  std::thread([] {}).join();
  // Taken before the first attempt, so the later comparison shows a listener thread that stayed
  // behind.
  const std::size_t threads_before = testing::thread_count();

  // Five attempts, each cancelled while it waits for the browser.
  for (int i = 0; i < 5; ++i) {
    SilentOpener opener;
    BrowserFlow flow{.open_url = opener.open(), .attempts = attempts};
    // Written by the thread and read after join(), which puts the two in order.
    Result<json> result = fail("not run");
    std::thread command([&] { result = google_login(google_at(nowhere), flow); });
    // Without this wait the cancel could come before there is an attempt to cancel.
    ASSERT_TRUE(varnel::testing::wait_until([&] { return opener.last().has_value(); }));
    const auto port = testing::port_in(*opener.last());
    EXPECT_FALSE(testing::port_is_free(port)) << "the listener waits";
    EXPECT_TRUE(attempts->cancel());
    // The cancel returns once the listener is closed.
    EXPECT_TRUE(testing::port_is_free(port));
    command.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::kCancelled);
  }
  EXPECT_EQ(testing::thread_count(), threads_before);

  // A new attempt ends the one that waits; only the new one listens.
  ScriptedService service;
  service.on("/api/auth/apple/start", {200, R"({"configured":true})"});
  SilentOpener first_opener;
  SilentOpener second_opener;
  Result<json> first = fail("not run");
  std::thread first_command([&] {
    first = google_login(google_at(service.base_url()),
                         BrowserFlow{.open_url = first_opener.open(), .attempts = attempts});
  });
  // The first attempt must be waiting before the second starts, or it would be open which one
  // replaces the other.
  ASSERT_TRUE(varnel::testing::wait_until([&] { return first_opener.last().has_value(); }));
  Result<json> second = fail("not run");
  std::thread second_command([&] {
    second = apple_login(service.base_url(),
                         BrowserFlow{.open_url = second_opener.open(), .attempts = attempts});
  });
  // Nobody cancels the first: it returns because the second took its place.
  first_command.join();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), texts::kSuperseded);
  EXPECT_TRUE(testing::port_is_free(testing::port_in(*first_opener.last())));
  ASSERT_TRUE(varnel::testing::wait_until([&] { return second_opener.last().has_value(); }));
  EXPECT_FALSE(testing::port_is_free(testing::port_in(*second_opener.last())));
  EXPECT_TRUE(attempts->cancel());
  second_command.join();
  EXPECT_EQ(second.error(), texts::kCancelled);

  // A time-out closes the listener too: a redirect after it finds nobody to claim success.
  SilentOpener late_opener;
  BrowserFlow timing_out{.open_url = late_opener.open(), .attempts = attempts};
  timing_out.times.wait_limit = 100ms;
  auto timed_out = google_login(google_at(service.base_url()), timing_out);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), texts::kTimedOut);
  const auto late_port = testing::port_in(*late_opener.last());
  EXPECT_TRUE(testing::port_is_free(late_port));
  // Nothing listens, so the late redirect gets no answer and its code goes nowhere.
  EXPECT_FALSE(testing::raw_exchange(late_port, "GET /?code=late HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The two Google attempts on this service ended before an exchange, and the Apple one was
  // cancelled after its first question: 0 + 1 + 0 = 1.
  EXPECT_EQ(service.requests().size(), 1u) << "only Apple's probe; no exchange";
}

TEST(BrowserSignIn, TellsThePageWhenNoBrowserSeemsToOpenAndWaitsForTheAddressByHand) {
  StandInService service;
  struct Heard {
    // Hints arrive on the thread that runs the sign-in, while the test polls count().
    std::mutex mutex;
    std::vector<BrowserHint> hints;
    std::size_t count() {
      std::lock_guard lock(mutex);
      return hints.size();
    }
  } heard;
  const OnBrowserHint hear = [&heard](const BrowserHint& hint) {
    std::lock_guard lock(heard.mutex);
    heard.hints.push_back(hint);
  };

  // The opener fails: the page hears at once, and the address pasted into a browser by hand
  // still signs in.
  const OpenUrl broken = [](const std::string&) {
    return Status(fail("xdg-open: No such file or directory (os error 2)"));
  };
  Browser by_hand;
  Result<json> opened_by_hand = fail("not run");
  std::thread command([&] {
    // With on_hint set, the opener's failure becomes a hint instead of the end, and the attempt
    // goes on waiting.
    opened_by_hand = google_login(google_at(service.base_url()),
                                  BrowserFlow{.open_url = broken, .on_hint = hear});
  });
  ASSERT_TRUE(varnel::testing::wait_until([&] { return heard.count() == 1; }));
  const BrowserHint failed_open = heard.hints.at(0);
  EXPECT_EQ(failed_open.provider, "google");
  EXPECT_EQ(failed_open.reason, "open_failed");
  EXPECT_EQ(failed_open.address.rfind(service.base_url() + "/o/oauth2/v2/auth?client_id=", 0), 0u);
  // Opens the address as a user would; the redirect that follows ends the waiting command.
  ASSERT_TRUE(by_hand.open(failed_open.address).ok());
  command.join();
  ASSERT_TRUE(opened_by_hand.ok()) << opened_by_hand.error();
  EXPECT_EQ(testing::page_title(by_hand.last_page()), "Signed in");

  // The opener says yes but no redirect comes: the page hears once, after the hint time.
  SilentOpener silent;
  BrowserFlow flow{.open_url = silent.open(), .on_hint = hear};
  // 50 ms lies far below the 30 s limit, so the hint comes while the attempt can still succeed.
  flow.times.hint_after = 50ms;
  flow.times.wait_limit = 30s;
  Browser later;
  Result<json> late = fail("not run");
  std::thread waiting([&] { late = apple_login(service.base_url(), flow); });
  ASSERT_TRUE(varnel::testing::wait_until([&] { return heard.count() == 2; }));
  const BrowserHint no_request = heard.hints.at(1);
  EXPECT_EQ(no_request.provider, "apple");
  EXPECT_EQ(no_request.reason, "no_request");
  EXPECT_EQ(no_request.address, silent.last());
  ASSERT_TRUE(later.open(no_request.address).ok());
  waiting.join();
  ASSERT_TRUE(late.ok()) << late.error();
  // Still 2, one from each attempt: the redirect after the hint brings no further one.
  EXPECT_EQ(heard.count(), 2u);

  // Without anyone to tell, an opener failure ends the attempt with its text.
  auto unheard = google_login(google_at(service.base_url()), BrowserFlow{.open_url = broken});
  ASSERT_FALSE(unheard.ok());
  EXPECT_EQ(unheard.error(), "xdg-open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace varnel::signin
