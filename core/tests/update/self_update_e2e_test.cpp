#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "test_support.hpp"
#include "update_fixtures.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

std::vector<nlohmann::json> json_lines(const std::string& output) {
  std::vector<nlohmann::json> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && parsed.contains("command")) lines.push_back(parsed);
  }
  return lines;
}

void lay_out(const fs::path& bundle, const fs::path& launcher, const std::string& version) {
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Resources");
  fs::copy_file(launcher, bundle / "Contents/MacOS/varnel-launcher");
  fs::copy_file(testing::stand_in_engine(), bundle / "Contents/MacOS/kestrove-desk");
  std::ofstream(bundle / "Contents/Info.plist")
      << "<plist><dict><key>CFBundleShortVersionString</key>\n<string>" << version
      << "</string></dict></plist>\n";
  std::ofstream(bundle / "Contents/Resources/padding.bin", std::ios::binary)
      << testing::noise(1'100'000, 11);
}

// A launcher build of 1.3.7 in a bundle updates itself from a local update host to a 1.3.8
// release made by the release script, relaunches, and the new build answers as 1.3.8.
TEST(SelfUpdate, A137BundleInstalls138FromTheUpdateHostAndRelaunches) {
  testing::TempDir root;
  const fs::path bin = testing::bin_dir();
  const fs::path installed = root.path() / "Applications/VARNEL.app";
  lay_out(installed, bin / "update-runner-1.3.7", "1.3.7");
  lay_out(root.path() / "release/VARNEL.app", bin / "update-runner-1.3.8", "1.3.8");
  const auto keys = testing::MinisignKeys::generate(root.path() / "keys");

  const fs::path served = root.path() / "host";
  fs::create_directories(served);
  testing::Helper host(bin / "stand-in-update-host", {"--dir", served.string(), "--port", "0"});
  const std::string listening = host.first_line();
  ASSERT_EQ(listening.rfind("listening on http://127.0.0.1:", 0), 0u) << listening;
  const std::string base = listening.substr(std::string("listening on ").size()) + "/launcher";

  ASSERT_TRUE(testing::run(
      VARNEL_SOURCE_DIR "/scripts/release",
      {"--key", keys.secret_file.string(), "--base-url", base, "--out", served.string(), "--bundle",
       (root.path() / "release/VARNEL.app").string(), "--allow-stand-ins"}));

  const fs::path report = root.path() / "started.txt";
  ::setenv("VARNEL_RUNNER_REPORT", report.c_str(), 1);
  const auto old_run = testing::run_with_input(
      installed / "Contents/MacOS/varnel-launcher",
      {"--manifest-url", base + "/portable-latest.json", "--public-key", keys.public_key},
      "app_version\ncheck_update\ninstall_update\napp_version\n");
  ::unsetenv("VARNEL_RUNNER_REPORT");

  // The old build ends with status 0 right after the swap, without answering install_update.
  ASSERT_NE(old_run.status, -1) << "the old launcher did not end";
  EXPECT_TRUE(WIFEXITED(old_run.status) && WEXITSTATUS(old_run.status) == 0) << old_run.output;
  const auto replies = json_lines(old_run.output);
  ASSERT_EQ(replies.size(), 2u) << old_run.output;
  EXPECT_EQ(replies[0], (nlohmann::json{{"command", "app_version"}, {"result", "1.3.7"}}));
  EXPECT_EQ(replies[1], (nlohmann::json{{"command", "check_update"}, {"result", "1.3.8"}}));

  // The new build was started from the swapped bundle; wait for it to come and go.
  std::string relaunched;
  ASSERT_TRUE(testing::wait_until([&] {
    relaunched = testing::read_file(report);
    return relaunched.find("1.3.8 ") != std::string::npos;
  })) << relaunched;
  const pid_t new_pid = std::stoi(relaunched.substr(relaunched.find("1.3.8 ") + 6));
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(new_pid); }));

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root.path() / "Applications")) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"VARNEL.app"});

  const auto new_run =
      testing::run_with_input(installed / "Contents/MacOS/varnel-launcher", {}, "app_version\n");
  const auto answer = json_lines(new_run.output);
  ASSERT_EQ(answer.size(), 1u) << new_run.output;
  EXPECT_EQ(answer[0]["result"], "1.3.8");
}

}  // namespace
}  // namespace varnel
