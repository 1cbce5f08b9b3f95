/*
 * Checks the log sink from open_file_sink: the modes of the folder and file it makes, the form of
 * a line, rotation at a size limit, the places it refuses and two writers on one log. Opening
 * gives either a callable sink or an error text, and each call then writes one entry. The tests
 * use real files in temporary folders and judge them by their modes, sizes and contents.
 */
#include "base/log_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log_location.hpp"
#include "test_support.hpp"

namespace varnel::log {
namespace {

namespace fs = std::filesystem;
using platform::default_log_location;
using testing::fixed_environment;
using testing::read_file;
using testing::TempDir;

// Gives the permission bits without the file type, or 0 when stat fails, so a missing file cannot
// pass for 0600 or 0700.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(LogFile, CreatesAPrivateFolderAndFileWithTimestampLevelAndProcessPerLine) {
  TempDir home;
  // The environment is handed in, so the log goes below the temporary folder and not into the
  // state folder of whoever runs the test.
  const auto location = default_log_location(
      fixed_environment({{"XDG_STATE_HOME", (home.path() / "state").string()}}));
  ASSERT_TRUE(location);
  auto sink = open_file_sink({.location = *location});
  ASSERT_TRUE(sink) << sink.error();
  sink.value()(Level::Error, "engine start failed: no such file");
  sink.value()(Level::Info, "two\nlines");

  EXPECT_EQ(mode_of(home.path() / "state/varnel"), 0700u);
  EXPECT_EQ(mode_of(location->file), 0600u);
  const std::string pid = std::to_string(::getpid());
  // The dot does not match a line end and regex_match must cover the whole text, so this accepts
  // exactly one line.
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (ERROR|INFO) \[)" + pid +
                        R"(\] .*\n)");
  const std::string written = read_file(location->file);
  // One past the line end, so the newline is part of the match. With no newline at all, npos + 1
  // wraps to 0 and the empty text fails to match.
  const auto first_end = written.find('\n') + 1;
  EXPECT_TRUE(std::regex_match(written.substr(0, first_end), line)) << written;
  EXPECT_NE(written.find("ERROR [" + pid + "] engine start failed: no such file\n"),
            std::string::npos);
  EXPECT_NE(written.find("INFO [" + pid + "] two lines\n"), std::string::npos)
      << "an entry stays on one line";
}

TEST(LogFile, TightensAFolderLeftOpenToOthers) {
  TempDir home;
  fs::create_directories(home.path() / "varnel");
  fs::permissions(home.path() / "varnel", fs::perms(0755));
  // No entry is written here: opening alone must bring the folder from 0755 to 0700.
  auto sink = open_file_sink({.location = {.file = home.path() / "varnel/launcher.log"}});
  ASSERT_TRUE(sink) << sink.error();
  EXPECT_EQ(mode_of(home.path() / "varnel"), 0700u);
}

TEST(LogFile, RotatesAtTheCapKeepingThreeFiles) {
  TempDir home;
  const fs::path file = home.path() / "varnel/launcher.log";
  auto sink = open_file_sink({.location = {.file = file}, .max_bytes = 1000, .keep = 3});
  ASSERT_TRUE(sink) << sink.error();
  const std::string text(150, 'x');
  // A line is over 190 bytes long, so at most five fit into 1000. Forty entries need at least
  // eight files, far more than the three kept, so old files must have been dropped.
  for (int i = 0; i < 40; ++i) sink.value()(Level::Info, "entry " + std::to_string(i) + " " + text);

  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(file.string() + ".1"));
  EXPECT_TRUE(fs::exists(file.string() + ".2"));
  // keep counts the current file too: with 3 there are launcher.log, .1 and .2.
  EXPECT_FALSE(fs::exists(file.string() + ".3"));
  for (const auto& name : {file.string(), file.string() + ".1", file.string() + ".2"}) {
    EXPECT_LE(fs::file_size(name), 1000u) << name;
    EXPECT_EQ(mode_of(name), 0600u) << name;
  }
  // The newest entry is in the current file, the ones before it in .1.
  EXPECT_NE(read_file(file).find("entry 39 "), std::string::npos);
  EXPECT_EQ(read_file(file.string() + ".1").find("entry 39 "), std::string::npos);
}

TEST(LogFile, AnOverrideFileKeepsItsFolderAsItIs) {
  TempDir home;
  fs::permissions(home.path(), fs::perms(0755));
  const fs::path file = home.path() / "chosen.log";
  // chosen_by_user is what leaves the folder's mode alone. The file itself still gets 0600.
  auto sink = open_file_sink({.location = {.file = file, .chosen_by_user = true}});
  ASSERT_TRUE(sink) << sink.error();
  sink.value()(Level::Warn, "hello");
  EXPECT_EQ(mode_of(home.path()), 0755u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_NE(read_file(file).find(" WARN ["), std::string::npos);
}

// The log is only ever written into a plain file of this user's, in a folder of this user's:
// a shared state folder must not let another user read it, or make the launcher write
// into a file of theirs.
TEST(LogFile, RefusesEveryFileThatIsNotThisUsersOwn) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needs_root;  // only root can make a file or folder another user's
    std::function<void(const fs::path& folder)> prepare;
  };
  // A failed ASSERT returns from this lambda only, so the case would go on after it with the
  // failure noted.
  const auto give_away = [](const fs::path& path) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
  };
  const Case cases[] = {
      {"a folder in the file's place", false,
       [](const fs::path& folder) { fs::create_directories(folder / "launcher.log"); }},
      {"a link in the file's place", false,
       [](const fs::path& folder) {
         fs::create_directories(folder);
         // The link leads out of the log folder to a name that does not exist yet. A sink that
         // followed it would create elsewhere.log, which is looked for after the attempts.
         fs::create_symlink(folder.parent_path() / "elsewhere.log", folder / "launcher.log");
       }},
      {"another user's file, readable and writable by all", true,
       [&](const fs::path& folder) {
         fs::create_directories(folder);
         // Made writable by all below, so it is the owner and not the mode that has to bring the
         // refusal.
         std::ofstream(folder / "launcher.log") << "theirs\n";
         ::chmod((folder / "launcher.log").c_str(), 0666);
         give_away(folder / "launcher.log");
       }},
      {"another user's folder in a shared state folder", true,
       [&](const fs::path& folder) {
         fs::create_directories(folder);
         ::chmod(folder.c_str(), 0777);
         give_away(folder);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without root the two ownership cases are passed over without a message, and such a run
    // covers just the first two.
    if (c.needs_root && !root) continue;
    TempDir state;
    const fs::path folder = state.path() / "varnel";
    c.prepare(folder);
    // A path chosen by the user lifts the rule on the folder's mode, but none of these refusals.
    for (const bool chosen : {false, true}) {
      auto sink =
          open_file_sink({.location = {.file = folder / "launcher.log", .chosen_by_user = chosen}});
      ASSERT_FALSE(sink) << "chosen by the user: " << chosen;
      EXPECT_NE(sink.error().find(folder.string()), std::string::npos) << sink.error();
    }
    EXPECT_FALSE(fs::exists(state.path() / "elsewhere.log")) << "a link is never followed";
  }
}

// Launchers rotating one log at once lose no line: every line is in one of the kept files.
TEST(LogFile, TwoWritersRotatingAtOnceLoseNoLine) {
  TempDir home;
  const fs::path file = home.path() / "varnel/launcher.log";
  // The two writers make 1200 lines of about 60 bytes. Some 50 fit into 3000 bytes, so they fill
  // about 24 files, far below the 200 kept.
  constexpr int kLines = 600;
  // Room for every line in the kept files, so a missing line can only be a lost one.
  const FileSinkOptions options{.location = {.file = file}, .max_bytes = 3000, .keep = 200};
  std::vector<std::thread> writers;
  for (const char* who : {"a", "b"}) {
    // who is copied because the loop variable moves on while the thread runs. The options are
    // taken by reference and outlive the threads, which are joined below.
    writers.emplace_back([&, who] {
      auto sink = open_file_sink(options);  // a separate open, as another launcher's
      // A failure here ends just this writer, and its lines are then counted as missing as well.
      ASSERT_TRUE(sink) << sink.error();
      for (int i = 0; i < kLines; ++i) {
        sink.value()(Level::Info,
                     std::string("writer ") + who + " line " + std::to_string(i) + ".");
      }
    });
  }
  for (auto& writer : writers) writer.join();

  std::string all;
  // The files come in no fixed order, which does not matter since each line is looked up by
  // itself. A line split over two files would not be found whole.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    all += read_file(entry.path());
    EXPECT_LE(fs::file_size(entry.path()), 3000u) << entry.path();
  }
  int missing = 0;
  for (const char* who : {"a", "b"}) {
    for (int i = 0; i < kLines; ++i) {
      const std::string line = std::string("writer ") + who + " line " + std::to_string(i) + ".\n";
      const auto at = all.find(line);
      // The second search starts one past the first hit and finds a line written twice, so missing
      // counts lost and doubled lines alike.
      if (at == std::string::npos || all.find(line, at + 1) != std::string::npos) ++missing;
    }
  }
  EXPECT_EQ(missing, 0) << "lines lost or written twice";
}

}  // namespace
}  // namespace varnel::log
