#include "app/launcher_core.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

#include "test_support.hpp"

namespace varnel {
namespace {

using nlohmann::json;

// Puts a desktop opener first on the search path that opens nothing and only notes that it
// was asked, for the test's lifetime.
class QuietOpener {
 public:
  QuietOpener() : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const auto opener = dir_.write("xdg-open", "#!/bin/sh\ntouch \"$0.asked\"\n");
    ::chmod(opener.c_str(), 0755);
    ::setenv("PATH", (dir_.path().string() + ":" + saved_).c_str(), 1);
  }
  ~QuietOpener() { ::setenv("PATH", saved_.c_str(), 1); }
  bool asked() const { return std::filesystem::exists(dir_.path() / "xdg-open.asked"); }

 private:
  testing::TempDir dir_;
  std::string saved_;
};

TEST(LauncherCore, StoppingEndsABrowserSignInThatStillWaits) {
  const QuietOpener opener;
  auto shell = std::make_shared<testing::RecordingShell>();
  auto core = std::make_unique<LauncherCore>(LauncherCore::Options{
      .settings = compiled_settings(),
      .version = "1.3.7",
      .engine_targets = {.events = shell, .exit = shell, .on_finished = nullptr},
      .folders = std::make_shared<testing::NoFolderChooser>(),
      .paths = {.executable = fail("not in a bundle"), .engine = fail("no engine")}});

  auto settled = std::make_shared<std::promise<CommandResult>>();
  auto answer = settled->get_future();
  core->dispatcher().dispatch("google_login", json::object(),
                              [settled](const CommandResult& r) { settled->set_value(r); });
  // The browser is opened once the attempt listens.
  ASSERT_TRUE(testing::wait_until([&] { return opener.asked(); }));

  // Without the cancel, dropping the core would wait out the sign-in's five minutes.
  const auto began = std::chrono::steady_clock::now();
  core.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, testing::kPatience);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto result = answer.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "로그인을 취소했습니다.");
}

}  // namespace
}  // namespace varnel
