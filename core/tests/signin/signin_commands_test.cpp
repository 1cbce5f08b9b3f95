#include "signin/signin_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <mutex>

#include "app/dispatcher.hpp"
#include "base/task_pool.hpp"
#include "signin_fixtures.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using nlohmann::json;

// The launcher's command table with its settings pointed at `base_url` and an opener program
// of the test's choosing.
class Launcher {
 public:
  Launcher(const std::string& base_url, const std::string& opener_program,
           SignInHint hint = nullptr)
      : settings_(with_base(base_url)), opener_(opener_program), dispatcher_(pool_) {
    register_signin_commands(dispatcher_, settings_, opener_, std::move(hint));
  }

  // Starts a command and returns at once; the answer comes through the future.
  std::future<CommandResult> start(const std::string& name, const json& arguments) {
    // Shared ownership keeps the promise alive after this function returns, until the callback has
    // run.
    auto settled = std::make_shared<std::promise<CommandResult>>();
    auto answer = settled->get_future();
    dispatcher_.dispatch(name, arguments,
                         [settled](const CommandResult& result) { settled->set_value(result); });
    return answer;
  }

  CommandResult call(const std::string& name, const json& arguments) {
    std::promise<CommandResult> settled;
    auto answer = settled.get_future();
    dispatcher_.dispatch(name, arguments,
                         [&settled](const CommandResult& result) { settled.set_value(result); });
    // Blocks until the command has answered, so a command that needs a second one to end it must
    // go through start().
    return answer.get();
  }

 private:
  static Settings with_base(const std::string& base_url) {
    // Everything but the account address keeps its compiled-in value.
    Settings settings = compiled_settings();
    settings.account_base_url = base_url;
    return settings;
  }

  Settings settings_;
  platform::Opener opener_;
  TaskPool pool_;
  // Declared after the pool it is built with, so it is constructed later and destroyed earlier.
  Dispatcher dispatcher_;
};

// An unexpected success becomes readable text such as "(success: true)", so a comparison with an
// error code fails and shows the value.
std::string error_of(const CommandResult& result) {
  return result.ok() ? "(success: " + result.value().dump() + ")" : result.error();
}

TEST(SignInCommands, EmailCodeAndPasswordSignInAgainstTheStandIn) {
  signin::testing::StandInService service({"--code", "424242"});
  Launcher launcher(service.base_url(), "true");

  // A new address signs up with its code; it has no password yet.
  auto requested = launcher.call("email_login_request", {{"email", "new@varnel.test"}});
  ASSERT_TRUE(requested.ok()) << requested.error();
  EXPECT_EQ(requested.value(), json());
  // The wrong code does not use up the request: the right one is accepted next without asking
  // again.
  EXPECT_EQ(error_of(launcher.call("email_login_verify",
                                   {{"email", "new@varnel.test"}, {"code", "000000"}})),
            "invalid_code");
  auto verified =
      launcher.call("email_login_verify", {{"email", "new@varnel.test"}, {"code", "424242"}});
  ASSERT_TRUE(verified.ok()) << verified.error();
  EXPECT_EQ(verified.value()["passwordSet"], false);
  EXPECT_EQ(verified.value()["email"], "new@varnel.test");
  // The address has an account by now, so the error is no_password and not no_account.
  EXPECT_EQ(error_of(launcher.call("password_login",
                                   {{"email", "new@varnel.test"}, {"password", "anything"}})),
            "no_password");

  // Asking for a code with a password claims it once the code is verified.
  auto claimed =
      launcher.call("email_login_request",
                    {{"email", "new@varnel.test"}, {"locale", "en"}, {"password", "new-secret-1"}});
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  // With a password in the request the answer is a claim string, where the earlier request without
  // one answered null. The claim has to be handed back as pwClaim for the password to take effect.
  ASSERT_TRUE(claimed.value().is_string());
  auto with_claim = launcher.call(
      "email_login_verify",
      {{"email", "new@varnel.test"}, {"code", "424242"}, {"pwClaim", claimed.value()}});
  ASSERT_TRUE(with_claim.ok()) << with_claim.error();
  EXPECT_EQ(with_claim.value()["passwordSet"], true);
  EXPECT_TRUE(
      launcher.call("password_login", {{"email", "new@varnel.test"}, {"password", "new-secret-1"}})
          .ok());

  // The demo account, and addresses the service does not know.
  auto demo = launcher.call("password_login",
                            {{"email", "demo@varnel.test"}, {"password", "demo-password"}});
  ASSERT_TRUE(demo.ok()) << demo.error();
  EXPECT_EQ(demo.value()["name"], "Demo User");
  // Unlike email_login_verify, password_login does not report passwordSet.
  EXPECT_FALSE(demo.value().contains("passwordSet"));
  EXPECT_EQ(error_of(launcher.call("password_login",
                                   {{"email", "demo@varnel.test"}, {"password", "wrong"}})),
            "invalid_password");
  EXPECT_EQ(error_of(launcher.call("password_login",
                                   {{"email", "nobody@varnel.test"}, {"password", "x"}})),
            "no_account");
  EXPECT_EQ(error_of(launcher.call("email_login_request", {{"email", "not-an-address"}})),
            "invalid_email");
}

TEST(SignInCommands, OpenSignupHandsTheAddressToTheOpenerWithoutWaiting) {
  varnel::testing::TempDir dir;
  // Stands in for the desktop's opener: notes the address it was given, then stays until
  // the test releases it, so a launcher that waited for it would hang.
  const auto opener = dir.write("record-open",
                                "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\"\n"
                                "mv \"$0.tmp\" \"$0.address\"\n"
                                "i=0; while [ ! -e \"$0.release\" ] && [ $i -lt 1200 ]; do\n"
                                "  sleep 0.05; i=$((i+1)); done\n"
                                "touch \"$0.ended\"\n");
  ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  // The script writes to a temporary name and then renames it, so once this file exists its
  // content is complete. Its waiting loop ends after 1200 rounds of 0.05 s, about a minute, even
  // if the test stops before releasing it.
  const auto address_file = opener.string() + ".address";

  Launcher launcher("https://acct.example", opener.string());
  auto opened = launcher.call("open_signup", {{"locale", "zh-cn"}});
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value(), json());
  ASSERT_TRUE(varnel::testing::wait_until([&] { return std::filesystem::exists(address_file); }));
  EXPECT_EQ(varnel::testing::read_file(address_file),
            "https://acct.example/zh-cn/login?mode=signup");
  // Creates the file the script is polling for; waiting for .ended then lets the script finish
  // before the test does.
  dir.write("record-open.release", "");
  EXPECT_TRUE(varnel::testing::wait_until(
      [&] { return std::filesystem::exists(opener.string() + ".ended"); }));

  // A program that cannot be started is reported by name, and both commands that open an address
  // must give the same message.
  Launcher without_opener("https://acct.example", "varnel-no-such-opener");
  auto missing = without_opener.call("open_signup", json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("varnel-no-such-opener"), std::string::npos) << missing.error();
  auto google = without_opener.call("google_login", json::object());
  ASSERT_FALSE(google.ok());
  EXPECT_EQ(google.error(), missing.error());
}

TEST(SignInCommands, CancelEndsTheBrowserSignInAtOnceAndTheNextOneWorks) {
  signin::testing::StandInService service;
  // The opener program succeeds and opens nothing; the page is told where to go instead.
  std::mutex mutex;
  // Declared before the launcher, as is the mutex, so both outlive the callback that refers to
  // them. The lock is there because the hint may arrive on another thread.
  std::vector<json> hints;
  Launcher launcher(service.base_url(), "true", [&](const json& hint) {
    std::lock_guard lock(mutex);
    hints.push_back(hint);
  });

  // Started without waiting, since this command stays open until the cancel below ends it.
  auto google = launcher.start("google_login", json::object());
  // Until the attempt has its listener there is nothing to cancel.
  ASSERT_TRUE(varnel::testing::wait_until(
      [&] { return launcher.call("cancel_browser_signin", json::object()).value() == true; }));
  // A bounded wait makes a cancel that does not work fail the test instead of hanging it.
  ASSERT_EQ(google.wait_for(varnel::testing::kPatience), std::future_status::ready);
  EXPECT_EQ(error_of(google.get()), "로그인을 취소했습니다.");
  // With the attempt over, cancelling again finds nothing and answers false, which is not an
  // error.
  EXPECT_EQ(launcher.call("cancel_browser_signin", json::object()).value(), false);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(hints.empty()) << "the hint comes only after fifteen seconds";
  }
}

}  // namespace
}  // namespace varnel
