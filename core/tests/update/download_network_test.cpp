// The download against the stand-in update host's failures of real networks: drops, stalls,
// a host that ignores ranges, a file that changes between attempts, error pages, a launcher
// that is killed half-way, a full disk and a cancel.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/http_texts.hpp"
#include "test_support.hpp"
#include "update/download.hpp"
#include "update_fixtures.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Round enough that the cut points are exact: 60 % is 1,800,000 bytes and half is 1,500,000. It is
// also three times the 1,000,000-byte file limit that the full-disk test sets.
constexpr std::size_t kArchiveSize = 3'000'000;

// One request the host answered: its status and the first byte it sent.
struct Answer {
  int status = 0;
  long long from = 0;
};

class DownloadNetwork : public ::testing::Test {
 protected:
  // The comma expression in the host_ initializer makes the served folder and writes both archives
  // before the host process starts, so the host never sees a half-filled folder. It relies on
  // dir_, archive_ and changed_ being declared, and so built, before host_.
  DownloadNetwork()
      : archive_(testing::noise(kArchiveSize, 11)),
        changed_(testing::noise(kArchiveSize + 1000, 12)),
        host_((fs::create_directories(served()), write_served()),
              std::vector<std::string>{"--dir", served().string(), "--port", "0"}) {
    const std::string line = host_.first_line();
    base_ = line.substr(line.find("http://")) + "/launcher/";
  }

  fs::path served() const { return dir_.path() / "served"; }
  fs::path cache() const { return dir_.path() / "cache"; }
  // Returns the path of the host program so that the call can stand as the first argument of the
  // host_ initializer. It also makes the cache folder, which the tests later check for being
  // empty.
  fs::path write_served() const {
    fs::create_directories(cache());
    dir_.write("served/release.tar.gz", archive_);
    dir_.write("served/changed.tar.gz", changed_);
    return testing::bin_dir() / "stand-in-update-host";
  }
  std::string url(const std::string& query) const { return base_ + "release.tar.gz?" + query; }

  // The one-second stall limit keeps the stalled cases quick. The number of attempts stays at its
  // default here; a test that needs a single attempt sets it on the copy it gets.
  DownloadOptions options() const {
    DownloadOptions o;
    o.stall = 1s;
    o.first_retry_pause = 10ms;
    o.partial_folder = cache();
    return o;
  }

  // The answers the host logged since the last call, in order.
  std::vector<Answer> answers() {
    std::vector<Answer> result;
    std::istringstream lines(host_.errors());
    // Each log entry is four words: method, target, status and first byte. The first two are read
    // only to step over them.
    for (std::string method, target; lines >> method >> target;) {
      Answer answer;
      lines >> answer.status >> answer.from;
      result.push_back(answer);
    }
    return result;
  }

  // The name comes from the digest of the expected content, so a partial archive of one release is
  // not continued as another.
  fs::path partial_file(const std::string& content) const {
    return cache() / (testing::sha256_of(content) + ".partial");
  }

  // The order of these members matters: host_ needs the folder and the archives at construction,
  // and as a later member it is destroyed before dir_.
  testing::TempDir dir_;
  std::string archive_;
  std::string changed_;
  testing::Helper host_;
  std::string base_;
};

std::string text_of(const ArchiveBytes& bytes) {
  std::string text;
  for (const auto chunk : bytes.chunks())
    text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  return text;
}

TEST_F(DownloadNetwork, ResumesOrRestartsCleanlyAfterTheNetworkFails) {
  struct Case {
    const char* name;
    std::string query;
    bool changed;                  // the file on the host changed between the attempts
    std::vector<Answer> expected;  // what the host answered, in order
  };
  // 3,000,000 * 60 / 100 = 1,800,000, which is both the number of bytes kept from the dropped
  // attempt and the first byte the second request must ask for.
  const long long at60 = kArchiveSize * 60 / 100;
  const Case cases[] = {
      {"dropped at 60 %", "drop=60", false, {{200, 0}, {206, at60}}},
      {"stalled after a few bytes", "stall=4096", false, {{200, 0}, {206, 4096}}},
      {"host ignores Range", "drop=60&norange=1", false, {{200, 0}, {200, 0}}},
      // The If-Range validator no longer matches, so the host sends the new file whole.
      {"file changed between attempts", "drop=60&then=changed.tar.gz", true, {{200, 0}, {200, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // When the file changes between attempts, the digest asked for is that of the new file, so an
    // archive that mixes in bytes of the old one cannot pass.
    const std::string& expected_bytes = c.changed ? changed_ : archive_;
    std::uint64_t last_reported = 0;
    auto o = options();
    o.progress = [&](std::uint64_t received, std::optional<std::uint64_t>) {
      last_reported = received;
    };
    auto downloaded = download_release(url(c.query), testing::sha256_of(expected_bytes), o);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(text_of(downloaded.value().bytes), expected_bytes);
    // The count covers the whole archive and not just the last answer: after the drop at 60 % it
    // must end at 3,000,000, though the second answer carries only 1,200,000 bytes.
    EXPECT_EQ(last_reported, expected_bytes.size());
    const auto seen = answers();
    std::string listed;
    for (const auto& a : seen)
      listed += std::to_string(a.status) + "@" + std::to_string(a.from) + " ";
    // Must be an ASSERT, because the loop below indexes c.expected by the positions of seen.
    ASSERT_EQ(seen.size(), c.expected.size()) << listed;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].status, c.expected[i].status) << "answer " << i;
      EXPECT_EQ(seen[i].from, c.expected[i].from) << "answer " << i;
    }
    // A finished download leaves nothing in the cache.
    EXPECT_TRUE(fs::is_empty(cache()));
  }
}

TEST_F(DownloadNetwork, ErrorStatusesAreNamedAndOnlyTheHostsBadMomentsAreRetried) {
  auto missing = download_release(url("status=404"), testing::sha256_of(archive_), options());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "HTTP 404 Not Found");
  // Besides checking that a 404 is asked for once, this call uses up the log, so the count after
  // the 503 holds only the requests of that download.
  EXPECT_EQ(answers().size(), 1u);

  auto busy = download_release(url("status=503"), testing::sha256_of(archive_), options());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "HTTP 503 Service Unavailable");
  EXPECT_EQ(answers().size(), static_cast<std::size_t>(kDownloadAttempts));
}

TEST_F(DownloadNetwork, AStallEndsTheLastAttemptWithItsOwnText) {
  auto o = options();
  // With a single attempt there is no resume to hide the stall, so its text comes back as the
  // result. The "1" in it is the stall limit in seconds.
  o.attempts = 1;
  auto stalled = download_release(url("stall=4096"), testing::sha256_of(archive_), o);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), std::string(kHttpStalledPrefix) + "1" + kHttpStalledSuffix);
  // What came is kept for the next attempt.
  EXPECT_EQ(fs::file_size(partial_file(archive_)), 4096u);
}

TEST_F(DownloadNetwork, ALauncherStartedAgainContinuesFromThePartialArchive) {
  const long long half = kArchiveSize / 2;
  const std::string address = url("stall=" + std::to_string(half));
  {
    // The first launcher receives half and hangs on the stalled host until it is killed.
    testing::Helper first(testing::bin_dir() / "download-runner",
                          {address, testing::sha256_of(archive_), cache().string()});
    // The error_code overload does not throw while the file is still missing; it returns the
    // largest value, which is not half, and the wait goes on.
    ASSERT_TRUE(testing::wait_until([&] {
      std::error_code error;
      return fs::file_size(partial_file(archive_), error) == static_cast<std::uintmax_t>(half);
    }));
    ::kill(first.pid(), SIGKILL);
  }
  // Drops the killed process's request from the log, so that only the answer to the second
  // download is counted below.
  answers();
  auto downloaded = download_release(address, testing::sha256_of(archive_), options());
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(text_of(downloaded.value().bytes), archive_);
  const auto seen = answers();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 206);
  EXPECT_EQ(seen[0].from, half);
  EXPECT_FALSE(fs::exists(partial_file(archive_)));
}

TEST_F(DownloadNetwork, AFullDiskForThePartialArchiveHasItsOwnText) {
  testing::Helper runner(testing::bin_dir() / "download-runner",
                         {url(""), testing::sha256_of(archive_), cache().string(), "1000000"});
  std::string line;
  // Skips the progress lines; the first other line is the runner's verdict, "ok" or "error".
  do {
    line = runner.next_line();
  } while (line.starts_with("received "));
  EXPECT_TRUE(line.starts_with(std::string("error ") + kDiskFullPrefix)) << line;
  // A full disk leaves no partial archive, unlike a stall or a cancel, after which the received
  // bytes stay.
  EXPECT_FALSE(fs::exists(partial_file(archive_)));
}

TEST_F(DownloadNetwork, CancellingFreesTheDownloadAndKeepsWhatCame) {
  std::atomic<bool> cancel{false};
  auto o = options();
  o.stall = 60s;  // only the cancel may end it
  o.cancel = &cancel;
  // The download blocks this thread, so another one watches the partial archive and cancels once
  // the 4,096 bytes before the stall are on disk. The flag is atomic because both threads use it.
  std::thread canceller([&] {
    testing::wait_until([&] {
      std::error_code error;
      return fs::file_size(partial_file(archive_), error) == 4096u;
    });
    // Set whatever the wait returned, so the download is cancelled even if the file never reached
    // the expected size.
    cancel = true;
  });
  auto cancelled = download_release(url("stall=4096"), testing::sha256_of(archive_), o);
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), kHttpCancelled);
  EXPECT_EQ(fs::file_size(partial_file(archive_)), 4096u);
}

}  // namespace
}  // namespace varnel
