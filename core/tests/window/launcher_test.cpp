// The real launcher on a private Xvfb display with the stand-in engine, driven through
// WebKitWebDriver and looked at through X11.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <cstring>

#include <fstream>

#include "desktop_session.hpp"
#include "platform/process.hpp"
#include "spawned_process.hpp"
#include "test_support.hpp"
#include "webdriver_client.hpp"
#include "x11_window.hpp"

namespace varnel::testing {
namespace {

constexpr const char* kWindowTitle = "VARNEL 런처";
constexpr const char* kIdentifier = "com.marrowfen.kestrovelauncher";

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = DesktopSession::start();
    ASSERT_TRUE(session) << session.error();
    session_ = std::move(session).value();
    scenario_ = dir_.write("scenario", "after listOrgs print {\"evt\":\"kill\"}\n");
  }

  // Starts the launcher; with `inspector_port` it can be driven through WebDriver.
  std::unique_ptr<SpawnedProcess> launch(const std::string& log, int inspector_port = 0,
                                         std::vector<std::string> extra = {},
                                         const EnvChanges& more = {}) {
    // The page follows the system's language; the window's title is looked for in Korean.
    EnvChanges env{{"KESTROVE_STANDIN_SCENARIO", scenario_.string()},
                   {"VARNEL_LOG_FILE", (dir_.path() / "diagnostics.log").string()},
                   {"LANGUAGE", "ko"}};
    for (const auto& [name, value] : more) env[name] = value;
    std::vector<std::string> argv{VARNEL_TEST_LAUNCHER};
    if (inspector_port != 0) {
      env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port);
      argv.push_back("--automation");
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto started = SpawnedProcess::start({argv, session_->environment(env), dir_.path() / log});
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return started ? std::move(started).value() : nullptr;
  }

  std::optional<unsigned long> wait_for_window(X11Windows& x11, pid_t pid) {
    std::optional<unsigned long> window;
    wait_until([&] {
      window = x11.find(pid, kWindowTitle);
      return window && x11.is_viewable(*window);
    });
    return window;
  }

  // Waits for the launch's own dialog (there is no launcher window beside it), closes it as
  // a window manager's close button does, and returns the launch's exit status.
  std::optional<int> close_launch_dialog(SpawnedProcess& launcher, const std::string& output) {
    X11Windows x11(session_->display());
    EXPECT_TRUE(x11.connected());
    std::optional<unsigned long> dialog;
    if (!wait_until([&] {
          dialog = x11.find(launcher.pid(), "VARNEL");
          return dialog && x11.is_viewable(*dialog);
        })) {
      ADD_FAILURE() << "no dialog: " << log(output);
      return std::nullopt;
    }
    EXPECT_TRUE(launcher.running()) << "the launch waits for the user's answer";
    EXPECT_FALSE(x11.find(launcher.pid(), kWindowTitle)) << "the launch opened its window";
    x11.request_close(*dialog);
    return launcher.wait_for_exit(kPatience);
  }

  std::string log(const std::string& name) const {
    const auto path = dir_.path() / name;
    return std::filesystem::exists(path) ? read_file(path) : "";
  }

  TempDir dir_;
  std::unique_ptr<DesktopSession> session_;
  std::filesystem::path scenario_;
};

TEST_F(LauncherTest, ShowsThePageAndAnswersTheBridgeThenEndsOnTheEnginesKill) {
  const int inspector = free_loopback_port();
  auto launcher = launch("launcher.log", inspector);
  ASSERT_TRUE(launcher);
  X11Windows x11(session_->display());
  ASSERT_TRUE(x11.connected());
  const auto window = wait_for_window(x11, launcher->pid());
  ASSERT_TRUE(window) << log("launcher.log");

  const int driver_port = free_loopback_port();
  auto driver_process =
      SpawnedProcess::start({{"WebKitWebDriver", "--port=" + std::to_string(driver_port),
                              "--host=local", "--target=127.0.0.1:" + std::to_string(inspector)},
                             session_->environment(),
                             dir_.path() / "webdriver.log"});
  ASSERT_TRUE(driver_process) << driver_process.error();
  WebDriver driver(driver_port);
  ASSERT_TRUE(wait_until([&] { return driver.ready(); })) << log("webdriver.log");
  auto opened = driver.open();
  ASSERT_TRUE(opened) << opened.error() << log("webdriver.log");

  // The page has loaded from the embedded assets, with the bridge in place.
  ASSERT_TRUE(wait_until([&] {
    auto state = driver.call("POST", "/execute/sync",
                             {{"script",
                               "return document.readyState === 'complete' && "
                               "typeof window.__VARNEL__ === 'object';"},
                              {"args", nlohmann::json::array()}});
    return state && state.value() == true;
  }));
  auto url = driver.call("GET", "/url");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url.value().get<std::string>().rfind("varnel://app/", 0), 0u) << url.value();

  auto version = driver.invoke("app_version", nlohmann::json::object());
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version.value(), (nlohmann::json{{"ok", "1.3.7"}}));
  auto refused = driver.invoke("window|set_size", {{"width", 800}, {"height", 800}});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused.value(),
            (nlohmann::json{{"err", "Command window|set_size not allowed by ACL"}}));
  auto titled = driver.invoke("window|set_title", {{"title", "VARNEL 테스트"}});
  ASSERT_TRUE(titled) << titled.error();
  EXPECT_EQ(titled.value(), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return x11.find(launcher->pid(), "VARNEL 테스트").has_value(); }));

  // The window as the display shows it (WebDriver's own screenshot needs a compositor).
  const std::filesystem::path artifacts = VARNEL_TEST_ARTIFACTS_DIR;
  std::filesystem::create_directories(artifacts);
  auto captured =
      platform::run_and_wait("import",
                             {"-display", session_->display(), "-window", std::to_string(*window),
                              (artifacts / "launcher-window.png").string()},
                             platform::ChildStdio::Null);
  ASSERT_TRUE(captured && platform::exited_cleanly(captured.value()));

  // The panel groups the window with the desktop entry (StartupWMClass is the bundle
  // identifier) and shows the bundle's icon for it.
  EXPECT_EQ(x11.wm_class(*window),
            std::make_pair(std::string(kIdentifier), std::string(kIdentifier)));
  const std::filesystem::path icon_rgba = dir_.path() / "icon.rgba";
  auto converted = platform::run_and_wait(
      "convert", {VARNEL_TEST_ICON_DIR "/32x32.png", "-depth", "8", "RGBA:" + icon_rgba.string()},
      platform::ChildStdio::Null);
  ASSERT_TRUE(converted && platform::exited_cleanly(converted.value()));
  const std::string shown = x11.icon_rgba(*window, 32);
  EXPECT_EQ(shown.size(), 32u * 32u * 4u);
  EXPECT_TRUE(shown == read_file(icon_rgba)) << "the window's icon is not the bundle's 32x32.png";

  // 420 x 640, and the window refuses another size.
  EXPECT_EQ(x11.size(*window).width, 420);
  EXPECT_EQ(x11.size(*window).height, 640);
  const auto hints = x11.size_hints(*window);
  ASSERT_TRUE(hints);
  EXPECT_EQ(hints->min.width, 420);
  EXPECT_EQ(hints->max.width, 420);
  EXPECT_EQ(hints->min.height, 640);
  EXPECT_EQ(hints->max.height, 640);
  auto resized = driver.call("POST", "/window/rect", {{"width", 800}, {"height", 900}});
  auto rect = driver.call("GET", "/window/rect");
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ(rect.value().at("width"), 420) << (resized ? resized.value().dump() : resized.error());
  EXPECT_EQ(rect.value().at("height"), 640);
  EXPECT_EQ(x11.size(*window).width, 420);

  // The page asks for the workspace list; the stand-in answers with "kill", which may end
  // the launcher before WebDriver's own answer gets back, so that answer is not checked.
  (void)driver.call("POST", "/execute/sync",
                    {{"script", "window.__VARNEL__.invoke('list_orgs', {}); return true;"},
                     {"args", nlohmann::json::array()}});
  const auto status = launcher->wait_for_exit(kPatience);
  ASSERT_TRUE(status) << "the launcher kept running after the engine's kill";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(LauncherTest, ClosingHidesTheWindowAndASecondLaunchBringsItBack) {
  auto first = launch("first.log");
  ASSERT_TRUE(first);
  X11Windows x11(session_->display());
  ASSERT_TRUE(x11.connected());
  const auto window = wait_for_window(x11, first->pid());
  ASSERT_TRUE(window) << log("first.log");

  x11.request_close(*window);
  ASSERT_TRUE(wait_until([&] { return !x11.is_viewable(*window); }));
  EXPECT_TRUE(first->running()) << "closing only hides the window";

  auto second = launch("second.log", 0, {"--some", "argument"});
  ASSERT_TRUE(second);
  const auto second_status = second->wait_for_exit(kPatience);
  ASSERT_TRUE(second_status) << log("second.log");
  EXPECT_TRUE(WIFEXITED(*second_status) && WEXITSTATUS(*second_status) == 0) << *second_status;
  EXPECT_TRUE(wait_until([&] { return x11.is_viewable(*window); }))
      << "the second launch brings the first one's window back";
  EXPECT_TRUE(first->running());
  EXPECT_FALSE(x11.find(second->pid(), kWindowTitle)) << "the second launch opened no window";
}

// The ending signals take the tray's "quit" path: the engine is told to quit, and the exit
// clean-up runs (the tray's icon folder is removed), with status 0.
TEST_F(LauncherTest, EndingSignalsQuitLikeTheTray) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    const auto temp = dir_.path() / ("tmp-" + std::to_string(signal));
    const auto record = dir_.path() / ("engine-" + std::to_string(signal));
    std::filesystem::create_directories(temp);
    const auto tray_folders = [&] {
      int found = 0;
      for (const auto& entry : std::filesystem::directory_iterator(temp)) {
        found += entry.path().filename().string().rfind("varnel-tray-", 0) == 0 ? 1 : 0;
      }
      return found;
    };
    auto launcher =
        launch("signal.log", 0, {},
               {{"TMPDIR", temp.string()}, {"KESTROVE_STANDIN_RECORD", record.string()}});
    ASSERT_TRUE(launcher);
    ASSERT_TRUE(wait_until([&] { return tray_folders() == 1 && std::filesystem::exists(record); }))
        << log("signal.log");

    ASSERT_EQ(::kill(launcher->pid(), signal), 0);
    const auto status = launcher->wait_for_exit(kPatience);
    ASSERT_TRUE(status) << "the launcher kept running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(tray_folders(), 0) << "the tray's icon folder was left behind";
    EXPECT_TRUE(wait_until([&] {
      return read_file(record).find(R"("cmd":"quit")") != std::string::npos;
    })) << read_file(record);
  }
}

// A launch that waits for a running launcher which holds the guard but never answers asks
// the user after 10 s; closing that dialog (or its Quit) ends the launch without a window.
TEST_F(LauncherTest, ALaunchWaitingForASilentLauncherAsksAndQuits) {
  const auto runtime = dir_.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const auto lock = runtime / (std::string(kIdentifier) + ".lock");
  platform::UniqueFd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  auto launcher = launch("silent.log", 0, {}, {{"XDG_RUNTIME_DIR", runtime.string()}});
  ASSERT_TRUE(launcher);
  const auto status = close_launch_dialog(*launcher, "silent.log");
  ASSERT_TRUE(status) << "the launch kept waiting after the user quit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A launch that cannot take the guard says so and ends; it never runs unguarded.
TEST_F(LauncherTest, ALaunchThatCannotTakeTheGuardSaysSoAndEnds) {
  const auto home = dir_.path() / "home";
  const auto guard_folder = home / ".cache" / kIdentifier;
  std::filesystem::create_directories(guard_folder);
  std::filesystem::permissions(guard_folder, std::filesystem::perms::all);  // not private

  auto launcher =
      launch("refused.log", 0, {}, {{"HOME", home.string()}, {"XDG_RUNTIME_DIR", std::nullopt}});
  ASSERT_TRUE(launcher);
  const auto status = close_launch_dialog(*launcher, "refused.log");
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_NE(log("refused.log").find("single-instance guard cannot be taken"), std::string::npos)
      << log("refused.log");
}

}  // namespace
}  // namespace varnel::testing
