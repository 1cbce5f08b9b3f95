// The launcher started from inside a bundle, on a private virtual desktop.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "bundle_paths.hpp"
#include "desktop_session.hpp"
#include "spawned_process.hpp"
#include "test_support.hpp"
#include "tray_watcher.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;
using namespace bundle;

class LauncherInBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kHaveLauncher)
      GTEST_SKIP() << "the varnel-launcher target is not part of this build yet (window shell)";
    auto session = DesktopSession::start();
    ASSERT_TRUE(session) << session.error();
    session_ = std::move(session.value());
    // A copy, in a folder of its own, so a test may change it and the engine found can only
    // have come from inside it.
    bundle_ = fs::canonical(temp_.path()) / "Applications" / "VARNEL.app";
    fs::create_directories(bundle_.parent_path());
    fs::copy(kBundle, bundle_, fs::copy_options::recursive);
  }

  void TearDown() override {
    launcher_.reset();
    // The engine ends when its input closes; make sure of it before the folder goes.
    const fs::path engine = executables_of(bundle_) / "kestrove-desk";
    wait_until([&] { return processes_running(engine).empty(); });
    for (pid_t leftover : processes_running(engine)) ::kill(leftover, SIGKILL);
  }

  void start_launcher(const EnvChanges& extra) {
    // Diagnostics to a file and to standard error, whichever sink the launcher offers.
    EnvChanges env{{"VARNEL_LOG", "stderr"}, {"VARNEL_LOG_FILE", diagnostics_file().string()}};
    env.insert(extra.begin(), extra.end());
    auto started = SpawnedProcess::start({{(executables_of(bundle_) / kLauncherName).string()},
                                          session_->environment(env),
                                          log_file()});
    ASSERT_TRUE(started) << started.error();
    launcher_ = std::move(started.value());
  }

  fs::path log_file() const { return temp_.path() / "launcher.log"; }
  fs::path diagnostics_file() const { return temp_.path() / "diagnostics.log"; }
  std::string log() const { return read_file(log_file()) + read_file(diagnostics_file()); }

  // Waits until the launcher's tray item reaches the panel, then checks it shows the small
  // PNG icon (not the application icon).
  void expect_small_icon_in(TrayWatcher& tray) {
    wait_until([&] {
      tray.pump();
      return tray.has_item() || !launcher_->running();
    });
    ASSERT_TRUE(tray.has_item()) << "no tray item reached the panel; log:\n" << log();
    auto icon = tray.item_icon_file();
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_EQ(read_file(icon.value()), read_file(kIconSources / "32x32.png"))
        << "the tray shows " << icon.value() << ", not icons/32x32.png";
  }

  TempDir temp_;
  std::unique_ptr<DesktopSession> session_;
  fs::path bundle_;
  std::unique_ptr<SpawnedProcess> launcher_;
};

TEST_F(LauncherInBundle, StartsTheEngineBesideItAndEndsWhenTheEngineSaysKill) {
  // The engine reads its script from a pipe, so it waits, visibly running, until the test
  // has seen it and then tells it to ask the launcher to end.
  const fs::path script = temp_.path() / "scenario";
  ASSERT_EQ(::mkfifo(script.c_str(), 0600), 0);
  start_launcher({{"KESTROVE_STANDIN_SCENARIO", script.string()}});

  const fs::path engine = executables_of(bundle_) / "kestrove-desk";
  pid_t engine_pid = -1;
  ASSERT_TRUE(wait_until([&] {
    for (pid_t pid : processes_running(engine))
      if (parent_of(pid) == launcher_->pid()) engine_pid = pid;
    return engine_pid > 0 || !launcher_->running();
  }));
  ASSERT_GT(engine_pid, 0) << "no engine started from " << engine << "; launcher log:\n" << log();

  int writer = -1;
  ASSERT_TRUE(
      wait_until([&] { return (writer = ::open(script.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
  const std::string kill_line = "print {\"evt\":\"kill\"}\n";
  ASSERT_EQ(::write(writer, kill_line.data(), kill_line.size()),
            static_cast<ssize_t>(kill_line.size()));
  ::close(writer);

  const auto status = launcher_->wait_for_exit(kPatience);
  ASSERT_TRUE(status) << "the launcher kept running; log:\n" << log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                               << log();
}

TEST_F(LauncherInBundle, WithoutItsEngineStillStartsAndOnlyLogsTheFailure) {
  fs::remove(executables_of(bundle_) / "kestrove-desk");
  start_launcher({});

  ASSERT_TRUE(wait_until([&] {
    return log().find("엔진 기동 실패: ") != std::string::npos || !launcher_->running();
  }));
  EXPECT_NE(log().find("엔진 기동 실패: "), std::string::npos) << log();
  EXPECT_TRUE(launcher_->running()) << "the launcher ended after the engine failed to start:\n"
                                    << log();
}

// The desktop's panel is played by a watcher on the session's bus.
std::unique_ptr<TrayWatcher> start_tray_host(const DesktopSession& session) {
  auto watcher = TrayWatcher::start(session.bus_address());
  EXPECT_TRUE(watcher) << watcher.error();
  if (!watcher) return nullptr;
  auto host = std::move(watcher.value());
  EXPECT_TRUE(wait_until([&] {
    host->pump();
    return host->owns_name();
  }));
  return host;
}

TEST_F(LauncherInBundle, TrayShowsTheSmallPngIconNotTheApplicationIcon) {
  auto tray = start_tray_host(*session_);
  ASSERT_TRUE(tray);

  start_launcher({});
  expect_small_icon_in(*tray);
}

TEST_F(LauncherInBundle, TrayIconReachesAPanelThatAnswersBeforeTheTrayLibraryHasItsBus) {
  // The tray library looks up the panel and its own bus connection at once; a preloaded shim
  // makes the panel's answer come first, the order that used to leave the icon unregistered.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a preloaded library cannot come before the AddressSanitizer runtime";
#endif
  auto tray = start_tray_host(*session_);
  ASSERT_TRUE(tray);

  start_launcher({{"LD_PRELOAD", VARNEL_TEST_TRAY_RACE_SHIM}});
  expect_small_icon_in(*tray);
}

TEST_F(LauncherInBundle, TrayIconReachesAPanelThatStartsAfterTheLauncher) {
  start_launcher({});
  ASSERT_TRUE(wait_until(
      [&] { return log().find("tray icon up") != std::string::npos || !launcher_->running(); }));
  ASSERT_TRUE(launcher_->running()) << log();

  auto tray = start_tray_host(*session_);
  ASSERT_TRUE(tray);
  expect_small_icon_in(*tray);
}

TEST_F(LauncherInBundle, TrayTakesUpThePagesLanguageWhenItChanges) {
  if (std::string_view(kPageKind) != "front-end")
    GTEST_SKIP() << "the fallback page names no language";
  auto tray = start_tray_host(*session_);
  ASSERT_TRUE(tray);
  // The engine reports a signed-in user whose workspace speaks Japanese, again and again, so a
  // report reaches the page whenever it starts listening; the page switches to Japanese.
  std::string scenario;
  for (int i = 0; i < 60; ++i) {
    scenario +=
        "sleep 500\nprint {\"evt\":\"status\",\"loggedIn\":true,\"email\":\"a@example.com\","
        "\"orgId\":\"o1\",\"orgName\":\"Acme\",\"orgLocale\":\"ja\"}\n";
  }
  start_launcher({{"KESTROVE_STANDIN_SCENARIO", temp_.write("scenario", scenario).string()}});
  expect_small_icon_in(*tray);

  const std::vector<std::string> japanese = {"ランチャーを開く", "再起動", "終了"};
  std::vector<std::string> labels;
  std::string title;
  EXPECT_TRUE(wait_until([&] {
    tray->pump();
    auto read = tray->menu_labels();
    auto read_title = tray->item_title();
    if (read) labels = read.value();
    if (read_title) title = read_title.value();
    return labels == japanese || !launcher_->running();
  })) << log();
  EXPECT_EQ(labels, japanese) << log();
  EXPECT_EQ(title, "VARNEL \u2014 バックグラウンドで実行中");
}

}  // namespace
}  // namespace varnel::testing
