// Signing in through the real window: a test build of the launcher whose account service is
// compiled in as the stand-in on a fixed loopback port, the stand-in engine beside it, on a
// private Xvfb display and driven through WebKitWebDriver like a user would.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <httplib.h>

#include "desktop_session.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "spawned_process.hpp"
#include "test_support.hpp"
#include "webdriver_client.hpp"
#include "x11_window.hpp"

namespace varnel::testing {
namespace {

constexpr int kAccountPort = VARNEL_TEST_ACCOUNT_PORT;
constexpr const char* kWindowTitle = "VARNEL 런처";
constexpr const char* kDemoEmail = "demo@varnel.test";
// The stand-in engine's first workspace, which a fresh session starts in.
constexpr const char* kEngineWorkspace = "바르넬 연구소";
// What the page says after a refused password, in its start-up language.
constexpr const char* kBadPasswordText =
    "이메일 또는 비밀번호가 올바르지 않습니다. 비밀번호를 만든 적이 없다면 위의 ‘인증번호로 "
    "로그인’을 눌러 주세요.";
// WebDriver's code point for the Enter key.
constexpr const char* kEnter = "\uE007";

// Whether nothing listens on 127.0.0.1:`port`. The stand-in's server shares ports with other
// servers of its kind, so its own bind would not notice one left running by another test run.
// Nothing listens on the port. A bind test would also trip over the previous case's
// connections still in TIME-WAIT, which the stand-in service's own listener does not mind.
bool loopback_port_is_free(int port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
}

class SignInThroughTheWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = DesktopSession::start();
    ASSERT_TRUE(session) << session.error();
    session_ = std::move(session).value();
    ASSERT_NO_FATAL_FAILURE(start_account_service());
    ASSERT_NO_FATAL_FAILURE(start_launcher());
    ASSERT_NO_FATAL_FAILURE(start_driver());
  }

  void start_account_service() {
    const std::string address = "http://127.0.0.1:" + std::to_string(kAccountPort);
    ASSERT_TRUE(loopback_port_is_free(kAccountPort))
        << "something already listens on " << address
        << "; the sign-in test's launcher has this address compiled in "
           "(VARNEL_E2E_ACCOUNT_PORT in core/tests/window/CMakeLists.txt)";
    auto started = SpawnedProcess::start(
        {{VARNEL_TEST_ACCOUNT_SERVICE, "--port", std::to_string(kAccountPort)},
         environment_with({}),
         dir_.path() / "account-service.log"});
    ASSERT_TRUE(started) << started.error();
    account_service_ = std::move(started).value();
    const std::string announcement = "listening on " + address + "\n";
    ASSERT_TRUE(wait_until([&] {
      return log("account-service.log").find(announcement) != std::string::npos ||
             !account_service_->running();
    }));
    ASSERT_NE(log("account-service.log").find(announcement), std::string::npos)
        << "the stand-in account service could not listen on " << address << ": "
        << log("account-service.log");
  }

  // The launcher's browser is a stand-in `xdg-open` on its search path that only notes the
  // address; browser() then follows it like a browser would. Its diagnostic log goes to the
  // default place under its own state folder.
  void start_launcher() {
    const int inspector = free_loopback_port();
    const auto opener_folder = dir_.path() / "opener";
    std::filesystem::create_directories(opener_folder);
    std::ofstream(opener_folder / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << opened_file().string() << "\"\n";
    std::filesystem::permissions(opener_folder / "xdg-open", std::filesystem::perms(0755));
    const char* path = std::getenv("PATH");
    auto started = SpawnedProcess::start(
        {{VARNEL_TEST_E2E_LAUNCHER, "--automation"},
         session_->environment(
             {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector)},
              // The page starts in the system's language; these tests read Korean.
              {"LANGUAGE", "ko"},
              {"KESTROVE_STANDIN_RECORD", engine_input().string()},
              {"VARNEL_LOG_FILE", std::nullopt},
              {"XDG_STATE_HOME", (dir_.path() / "state").string()},
              {"PATH", opener_folder.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}}),
         dir_.path() / "launcher.log"});
    ASSERT_TRUE(started) << started.error();
    launcher_ = std::move(started).value();
    inspector_ = inspector;
    x11_ = std::make_unique<X11Windows>(session_->display());
    ASSERT_TRUE(x11_->connected());
    ASSERT_TRUE(wait_until([&] {
      window_ = x11_->find(launcher_->pid(), kWindowTitle);
      return window_ && x11_->is_viewable(*window_);
    })) << diagnostics();
  }

  void start_driver() {
    const int port = free_loopback_port();
    auto started =
        SpawnedProcess::start({{"WebKitWebDriver", "--port=" + std::to_string(port), "--host=local",
                                "--target=127.0.0.1:" + std::to_string(inspector_)},
                               session_->environment(),
                               dir_.path() / "webdriver.log"});
    ASSERT_TRUE(started) << started.error();
    driver_process_ = std::move(started).value();
    driver_ = std::make_unique<WebDriver>(port);
    ASSERT_TRUE(wait_until([&] { return driver_->ready(); })) << diagnostics();
    auto opened = driver_->open();
    ASSERT_TRUE(opened) << opened.error() << diagnostics();
    ASSERT_TRUE(
        page_shows("return document.readyState === 'complete' && "
                   "document.getElementById('email') !== null;"))
        << diagnostics();
  }

  // Signs in on the login screen with the demo account's address and the code the stand-in
  // service takes; the status screen follows once the engine has the session.
  void sign_in_with_an_emailed_code() {
    ASSERT_TRUE(driver_->click("#email"));
    ASSERT_TRUE(page_shows("return document.getElementById('em-input') !== null;"));
    ASSERT_TRUE(driver_->type("#em-input", kDemoEmail));
    ASSERT_TRUE(driver_->click("#em-send"));
    ASSERT_TRUE(page_shows("return document.getElementById('em-code-row').hidden === false;"))
        << text_of("msg") << diagnostics();
    ASSERT_TRUE(driver_->type("#em-code", "123456"));
    ASSERT_TRUE(driver_->click("#em-verify"));
  }

  // The serious and critical findings of axe-core on the page as it is now, once its
  // animations have ended, checked as the front end's browser suite checks every screen in
  // Chromium: the default rules, violations only. WebKit lays out and colours some screens
  // differently, so the same check runs here on the engine the launcher ships.
  void expect_no_serious_accessibility_fault(const std::string& screen) {
    const std::filesystem::path axe_script = VARNEL_TEST_AXE_SCRIPT;
    ASSERT_TRUE(std::filesystem::exists(axe_script))
        << axe_script << " is missing: run scripts/setup (or npm ci in ui/) to install the "
        << "front end's packages, axe-core among them";
    auto loaded = driver_->run("if (typeof window.axe === 'undefined') {" + read_file(axe_script) +
                               "\n}\nreturn typeof window.axe.run;");
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded.value(), "function");
    ASSERT_TRUE(
        page_shows("return document.getAnimations().every((a) => a.playState !== 'running');"))
        << "the " << screen << " screen's animations never ended";
    auto found = driver_->run_async(R"(
      const done = arguments[arguments.length - 1];
      window.axe.run(document, {resultTypes: ['violations']}).then(
        (result) => done(result.violations
          .filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => ({id: v.id, impact: v.impact, help: v.help, count: v.nodes.length,
                        targets: v.nodes.slice(0, 3).map((n) => n.target.join(' '))}))),
        (error) => done({error: String(error)}));
    )");
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found.value().is_array()) << found.value();
    std::string faults;
    for (const auto& fault : found.value()) {
      faults += "\n  " + fault.value("id", "") + " (" + fault.value("impact", "") + ", " +
                std::to_string(fault.value("count", 0)) + " found): " + fault.value("help", "");
      for (const auto& target : fault.at("targets")) faults += "\n    " + target.get<std::string>();
    }
    EXPECT_TRUE(faults.empty()) << "axe-core on the " << screen << " screen:" << faults;
  }

  // Waits until `script`, run in the page, returns true.
  bool page_shows(const std::string& script) {
    return wait_until([&] {
      auto answer = driver_->run(script);
      return answer && answer.value() == true;
    });
  }

  std::string text_of(const std::string& id) {
    auto answer = driver_->run(
        "const el = document.getElementById(arguments[0]);"
        "return el ? el.textContent : null;",
        {id});
    return answer && answer.value().is_string() ? answer.value().get<std::string>() : "";
  }

  bool wait_for_text(const std::string& id, const std::string& expected) {
    return wait_until([&] { return text_of(id) == expected; });
  }

  // Asks the engine for its workspaces through the page and waits until the request is on
  // record: whatever the launcher sent the engine before is then on record too.
  void settle_engine_input() {
    auto asked = driver_->invoke("list_orgs", nlohmann::json::object());
    ASSERT_TRUE(asked) << asked.error();
    ASSERT_EQ(asked.value(), (nlohmann::json{{"ok", nullptr}}));
    ASSERT_TRUE(wait_until([&] {
      return engine_lines().size() > 0 && engine_lines().back().value("cmd", "") == "listOrgs";
    })) << log("engine-input.log");
  }

  std::filesystem::path engine_input() const { return dir_.path() / "engine-input.log"; }
  std::filesystem::path opened_file() const { return dir_.path() / "opened.txt"; }
  std::filesystem::path diagnostic_log() const {
    return dir_.path() / "state" / "varnel" / "launcher.log";
  }

  // Waits for the launcher to open an address in the browser and follows it and its
  // redirects (the stand-in consent page sends the browser on to the loopback listener).
  void browser_follows_the_opened_address(std::vector<std::string>& visited) {
    ASSERT_TRUE(wait_until([&] { return !log("opened.txt").empty(); })) << diagnostics();
    std::string address = log("opened.txt");
    address.erase(address.find('\n'));
    for (int hop = 0; hop < 5; ++hop) {
      visited.push_back(address);
      const auto path_at = address.find('/', std::string("http://").size());
      httplib::Client client(address.substr(0, path_at));
      auto response = client.Get(address.substr(path_at));
      ASSERT_TRUE(response) << "the browser could not open " << address;
      if (response->status < 300 || response->status >= 400) return;
      address = response->get_header_value("Location");
    }
    FAIL() << "too many redirects";
  }

  // Nothing the user typed or was given reaches the diagnostic log: not the session token,
  // the emailed code, a password, nor (checked by its form) the PKCE verifier or any other
  // long token-like text.
  void expect_no_secret_in_the_log(const std::vector<std::string>& secrets) {
    const std::string written = read_file(diagnostic_log());
    for (const auto& secret : secrets) {
      EXPECT_EQ(written.find(secret), std::string::npos) << "found " << secret << " in\n"
                                                         << written;
    }
    std::smatch token;
    EXPECT_FALSE(std::regex_search(written, token, std::regex("[A-Za-z0-9_-]{40,}")))
        << "token-like text " << token.str() << " in\n"
        << written;
  }

  std::string session_token() {
    for (const auto& line : engine_lines()) {
      if (line.is_object() && line.value("cmd", "") == "session") return line.value("jwt", "");
    }
    return "";
  }

  std::vector<nlohmann::json> engine_lines() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(log("engine-input.log"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
  }

  // How many requests for `path` the account service has answered.
  std::size_t service_requests(const std::string& path) const {
    std::istringstream in(log("account-service.log"));
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("POST " + path + " ")) ++count;
    return count;
  }

  std::string log(const std::string& name) const {
    const auto path = dir_.path() / name;
    return std::filesystem::exists(path) ? read_file(path) : "";
  }

  std::string diagnostics() const {
    std::string all;
    for (const char* name :
         {"launcher.log", "state/varnel/launcher.log", "account-service.log", "webdriver.log"})
      all += std::string("\n--- ") + name + "\n" + log(name);
    return all;
  }

  // Declared first so it is removed last, after every process writing into it has ended.
  TempDir dir_;
  std::unique_ptr<DesktopSession> session_;
  std::unique_ptr<SpawnedProcess> account_service_;
  std::unique_ptr<SpawnedProcess> launcher_;
  std::unique_ptr<X11Windows> x11_;
  std::optional<unsigned long> window_;
  int inspector_ = 0;
  std::unique_ptr<SpawnedProcess> driver_process_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(SignInThroughTheWindow, AnEmailedCodeLeadsToTheStatusScreenAndHandsTheSessionToTheEngine) {
  ASSERT_NO_FATAL_FAILURE(sign_in_with_an_emailed_code());

  // The address and the workspace come from the engine's answer to the session.
  EXPECT_TRUE(wait_for_text("account", kDemoEmail))
      << "account: " << text_of("account") << ", message: " << text_of("msg") << diagnostics();
  EXPECT_TRUE(wait_for_text("ws-combo-name", kEngineWorkspace)) << text_of("ws-combo-name");

  // The window as the display shows it, once the page has drawn a frame of the new screen.
  auto painted = driver_->run_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  ASSERT_TRUE(painted) << painted.error();
  const std::filesystem::path artifacts = VARNEL_TEST_ARTIFACTS_DIR;
  std::filesystem::create_directories(artifacts);
  const auto screenshot = artifacts / "signin-status-screen.png";
  std::filesystem::remove(screenshot);
  auto captured = platform::run_and_wait(
      "import",
      {"-display", session_->display(), "-window", std::to_string(*window_), screenshot.string()},
      platform::ChildStdio::Null);
  ASSERT_TRUE(captured && platform::exited_cleanly(captured.value()));
  EXPECT_GT(std::filesystem::file_size(screenshot), 0u);

  ASSERT_NO_FATAL_FAILURE(settle_engine_input());
  std::vector<nlohmann::json> sessions;
  for (const auto& line : engine_lines())
    if (line.is_object() && line.value("cmd", "") == "session") sessions.push_back(line);
  ASSERT_EQ(sessions.size(), 1u) << log("engine-input.log");
  const auto& handed = sessions.front();
  ASSERT_TRUE(handed.contains("jwt") && handed.at("jwt").is_string()) << handed;
  EXPECT_FALSE(handed.at("jwt").get<std::string>().empty());
  EXPECT_EQ(handed.value("email", ""), kDemoEmail);

  // The default log, private, with the start-up and the engine in it and no secret.
  struct stat folder {};
  struct stat file {};
  ASSERT_EQ(::stat(diagnostic_log().parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(diagnostic_log().c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  const std::string written = read_file(diagnostic_log());
  EXPECT_NE(written.find("INFO [" + std::to_string(launcher_->pid()) + "] launcher 1.3.7 starting"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("engine started: "), std::string::npos) << written;
  expect_no_secret_in_the_log({handed.at("jwt").get<std::string>(), "123456"});
}

TEST_F(SignInThroughTheWindow, TheLoginAndStatusScreensHaveNoSeriousAccessibilityFault) {
  ASSERT_NO_FATAL_FAILURE(expect_no_serious_accessibility_fault("login"));
  ASSERT_NO_FATAL_FAILURE(sign_in_with_an_emailed_code());
  ASSERT_TRUE(wait_for_text("account", kDemoEmail)) << text_of("msg") << diagnostics();
  ASSERT_TRUE(wait_for_text("ws-combo-name", kEngineWorkspace)) << text_of("ws-combo-name");
  expect_no_serious_accessibility_fault("status");
}

TEST_F(SignInThroughTheWindow, AGoogleSignInThroughTheBrowserLeavesNoSecretInTheLog) {
  ASSERT_TRUE(driver_->click("#google"));
  std::vector<std::string> visited;
  ASSERT_NO_FATAL_FAILURE(browser_follows_the_opened_address(visited));
  EXPECT_TRUE(wait_for_text("account", kDemoEmail))
      << "account: " << text_of("account") << ", message: " << text_of("msg") << diagnostics();
  ASSERT_NO_FATAL_FAILURE(settle_engine_input());
  const std::string token = session_token();
  ASSERT_FALSE(token.empty()) << log("engine-input.log");
  // Google's code reached the loopback listener in the last address the browser went to.
  const std::string& last = visited.back();
  const auto code_at = last.find("code=");
  ASSERT_NE(code_at, std::string::npos) << last;
  const std::string code = last.substr(code_at + 5, last.find('&', code_at) - code_at - 5);
  expect_no_secret_in_the_log({token, code});
}

TEST_F(SignInThroughTheWindow, RepeatedEnterSendsOneRequest) {
  ASSERT_TRUE(driver_->click("#email"));
  ASSERT_TRUE(page_shows("return document.activeElement?.id === 'em-input';"));
  // Each field gets its text and three Enters in one go, all before the first answer is in.
  ASSERT_TRUE(driver_->type("#em-input", std::string(kDemoEmail) + kEnter + kEnter + kEnter));
  ASSERT_TRUE(page_shows("return document.getElementById('em-code-row').hidden === false;"))
      << text_of("msg") << diagnostics();
  ASSERT_TRUE(driver_->type("#em-code", std::string("123456") + kEnter + kEnter + kEnter));
  EXPECT_TRUE(wait_for_text("account", kDemoEmail)) << text_of("msg") << diagnostics();

  ASSERT_NO_FATAL_FAILURE(settle_engine_input());
  EXPECT_EQ(service_requests("/api/auth/email/request"), 1u) << log("account-service.log");
  EXPECT_EQ(service_requests("/api/auth/email/verify"), 1u) << log("account-service.log");
  std::size_t sessions = 0;
  for (const auto& line : engine_lines())
    if (line.is_object() && line.value("cmd", "") == "session") ++sessions;
  EXPECT_EQ(sessions, 1u) << log("engine-input.log");
}

TEST_F(SignInThroughTheWindow, AWrongPasswordShowsTheFailureAndTheEngineHearsNothing) {
  ASSERT_TRUE(driver_->click("#email"));
  ASSERT_TRUE(page_shows("return document.getElementById('em-input') !== null;"));
  ASSERT_TRUE(driver_->type("#em-input", kDemoEmail));
  ASSERT_TRUE(driver_->click("#pw-toggle"));
  ASSERT_TRUE(page_shows("return document.getElementById('pw-row').hidden === false;"));
  ASSERT_TRUE(driver_->type("#pw-input", "not-the-password"));
  ASSERT_TRUE(driver_->click("#pw-go"));

  EXPECT_TRUE(wait_for_text("msg", kBadPasswordText)) << text_of("msg") << diagnostics();
  EXPECT_TRUE(page_shows("return document.getElementById('pw-go').disabled === false;"))
      << "the button is usable again for another try";

  // Only the test's own request reached the engine.
  ASSERT_NO_FATAL_FAILURE(settle_engine_input());
  EXPECT_EQ(engine_lines().size(), 1u) << log("engine-input.log");

  // The failure is logged by its kind, without the password.
  EXPECT_NE(read_file(diagnostic_log()).find("sign-in failed: password_login: "), std::string::npos)
      << read_file(diagnostic_log());
  expect_no_secret_in_the_log({"not-the-password"});
}

}  // namespace
}  // namespace varnel::testing
