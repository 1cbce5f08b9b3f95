#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "delta_writer.hpp"
#include "engine/spawn_engine.hpp"
#include "platform/relaunch.hpp"
#include "platform/single_instance.hpp"
#include "test_support.hpp"
#include "update/delta_package.hpp"
#include "update/install_update.hpp"
#include "update/leftovers.hpp"
#include "update/signature.hpp"
#include "update_fixtures.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

constexpr pid_t kPid = 4242;
const std::string kEngineSuffix = kEngineRestartedSuffix;

void write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// A bundle as the release tooling lays it out: launcher and engine in Contents/MacOS, and a
// marker naming the release it came from.
void lay_out_bundle(const fs::path& bundle, const std::string& release, bool padded) {
  write(bundle / "Contents/MacOS/varnel-launcher", "launcher " + release);
  ::chmod((bundle / "Contents/MacOS/varnel-launcher").c_str(), 0755);
  fs::copy_file(testing::stand_in_engine(), bundle / "Contents/MacOS/kestrove-desk",
                fs::copy_options::overwrite_existing);
  write(bundle / "Contents/Resources/release.txt", release);
  if (padded) write(bundle / "Contents/Resources/padding.bin", testing::noise(1'100'000, 5));
}

// A running launcher in <root>/Applications/<name>, its engine started from its bundle, and a
// loopback update host that serves whatever the test publishes.
class UpdateInstallation : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    keys_folder_ = new testing::TempDir();
    keys_ = new testing::MinisignKeys(testing::MinisignKeys::generate(keys_folder_->path()));
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete keys_folder_;
  }

  virtual std::string bundle_name() const { return "VARNEL.app"; }

  void SetUp() override {
    holding_ = root_.path() / "Applications";
    bundle_ = holding_ / bundle_name();
    executable_ = bundle_ / "Contents/MacOS/varnel-launcher";
    temp_ = root_.path() / "tmp";
    fs::create_directories(temp_);
    lay_out_bundle(bundle_, "1.3.7", false);

    host_.routes().Get("/launcher/portable-latest.json",
                       [this](const httplib::Request&, httplib::Response& response) {
                         std::lock_guard lock(mutex_);
                         response.set_content(manifest_, "application/json");
                       });
    host_.routes().Get(
        "/launcher/release.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
          if (on_archive_request_) on_archive_request_();
          std::lock_guard lock(mutex_);
          ++archive_requests_;
          if (!chunked_) {
            response.set_content(archive_, "application/gzip");
            return;
          }
          // No Content-Length: the size is known only as the bytes arrive.
          response.set_chunked_content_provider(
              "application/gzip", [body = archive_](std::size_t offset, httplib::DataSink& sink) {
                const std::size_t take = std::min<std::size_t>(64 * 1024, body.size() - offset);
                if (take > 0) sink.write(body.data() + offset, take);
                if (offset + take == body.size()) sink.done();
                return true;
              });
        });
    host_.routes().Get("/launcher/update.delta",
                       [this](const httplib::Request&, httplib::Response& response) {
                         std::lock_guard lock(mutex_);
                         ++delta_requests_;
                         response.set_content(delta_, "application/octet-stream");
                       });
    host_.start();

    targets_ = EngineOutputTargets{shell_, shell_, [this] { ++engines_finished_; }};
    start_engine();
    first_engine_ = engine_pid();
    ASSERT_GT(first_engine_, 0);
  }

  void TearDown() override {
    stop_engine(engine_);
    EXPECT_TRUE(testing::wait_until([&] { return engines_finished_ == engines_started_; }));
    // Let the temporary folder go even where a test took write permission away.
    ::chmod(holding_.c_str(), 0755);
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root_.path(), ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored)) ::chmod(it->path().c_str(), 0755);
    }
  }

  bool start_engine() {
    const bool started =
        spawn_engine(engine_, fs::path(bundle_ / "Contents/MacOS/kestrove-desk"), targets_);
    const pid_t pid = engine_pid();
    if (pid > 0 && pid != last_engine_) {
      ++engines_started_;
      last_engine_ = pid;
    }
    return started;
  }

  pid_t engine_pid() {
    pid_t pid = 0;
    engine_.with_lock([&](std::optional<EngineHandle>& engine) {
      if (engine) pid = engine->process->pid();
    });
    return pid;
  }

  // Packs the folder `top` as the release archive (its entries at the archive's top level).
  std::string pack(const fs::path& top) {
    const fs::path file = root_.path() / "release.tar.gz";
    EXPECT_TRUE(testing::run("tar", {"czf", file.string(), "-C", top.string(), "."}));
    return read_file(file);
  }

  // Publishes `archive` as release `version`, signed by the release key unless `signer` says
  // otherwise.
  void publish(const std::string& archive, const std::string& version = "1.3.8",
               const testing::MinisignKeys* signer = nullptr) {
    const fs::path file = root_.path() / "published.tar.gz";
    write(file, archive);
    const std::string signature = (signer ? signer : keys_)->sign(file, false, trusted_comment_);
    const nlohmann::json manifest{{"version", version},
                                  {"mac", host_.url("/launcher/release.tar.gz")},
                                  {"macSha256", testing::sha256_of(archive)},
                                  {"macSignature", testing::base64(signature)}};
    std::lock_guard lock(mutex_);
    manifest_ = manifest.dump();
    archive_ = archive;
  }

  // Adds a delta from the installed 1.3.7 bundle to `release` (the tree of release_archive) to
  // the published manifest, spoilt by `spoil` before it is signed.
  void publish_delta(const std::string& from = "1.3.7", const std::string& release = "1.3.8",
                     const std::function<void(std::string&)>& spoil = nullptr,
                     const testing::MinisignKeys* signer = nullptr) {
    auto made =
        make_delta({bundle_, root_.path() / ("release-" + release) / "VARNEL.app", from, release});
    ASSERT_TRUE(made) << made.error();
    std::string delta = made.value();
    if (spoil) spoil(delta);
    const fs::path file = root_.path() / "published.delta";
    write(file, delta);
    const std::string signature = (signer ? signer : keys_)->sign(file, false, trusted_comment_);
    std::lock_guard lock(mutex_);
    auto manifest = nlohmann::json::parse(manifest_);
    manifest["macDeltas"] = {{{"from", from},
                              {"url", host_.url("/launcher/update.delta")},
                              {"size", delta.size()},
                              {"sha256", testing::sha256_of(delta)},
                              {"signature", testing::base64(signature)}}};
    manifest_ = manifest.dump();
    delta_ = delta;
  }

  std::string release_archive(const std::string& release = "1.3.8") {
    const fs::path top = root_.path() / ("release-" + release);
    lay_out_bundle(top / "VARNEL.app", release, true);
    return pack(top);
  }

  CommandResult install() {
    const UpdateSettings settings{
        .manifest_url = host_.url("/launcher/portable-latest.json"),
        .public_key = keys_->public_key,
        .current_version = "1.3.7",
        .download_cap = download_cap_,
        .progress =
            [this](std::uint64_t received, std::optional<std::uint64_t> total) {
              std::lock_guard lock(mutex_);
              progress_.emplace_back(received, total);
            },
        .state = std::nullopt,
    };
    const EngineControl engine{[this] { stop_engine(engine_); }, [this] { return start_engine(); }};
    ApplyEnvironment environment{
        .executable = executable_error_.empty() ? Result<fs::path>(executable_)
                                                : Result<fs::path>(fail(executable_error_)),
        .temp_folder = temp_,
        .pid = kPid,
        .unpack_cap = unpack_cap_,
        .relaunch = [this](const fs::path& bundle, const fs::path& executable) -> Status {
          relaunched_.push_back(bundle);
          relaunched_executable_ = executable;
          if (real_relaunch_) {
            return platform::start_replacement(
                guard_, platform::bundle_launcher(bundle, executable.filename()).string(), {});
          }
          if (!relaunch_error_.empty()) return fail(relaunch_error_);
          return ok_status();
        },
        .exit_now = [this] { ++exits_; },
        .exchange = exchange_,
        .reached =
            [this](std::string_view step) {
              if (reached_) reached_(step);
            },
        .state = std::nullopt,
    };
    return install_update(settings, engine, environment);
  }

  std::string installed_release() const {
    return read_file(bundle_ / "Contents/Resources/release.txt");
  }
  // What installation attempts left beside the bundle and in the temporary folder.
  std::vector<std::string> attempt_files() const {
    std::vector<std::string> left;
    for (const auto& folder : {holding_, temp_}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("kestrove-update-") != std::string::npos) left.push_back(name);
      }
    }
    return left;
  }
  fs::path backup() const {
    fs::path path = bundle_;
    return path.replace_extension("app.old");
  }
  bool temp_is_empty() const { return fs::is_empty(temp_); }

  static inline testing::TempDir* keys_folder_ = nullptr;
  static inline testing::MinisignKeys* keys_ = nullptr;

  testing::TempDir root_;
  fs::path holding_, bundle_, executable_, temp_;
  testing::LoopbackServer host_;
  std::mutex mutex_;
  std::string manifest_ = "{}";
  std::string archive_;
  int archive_requests_ = 0;
  std::string delta_;
  int delta_requests_ = 0;

  EngineState engine_;
  std::shared_ptr<testing::RecordingShell> shell_ = std::make_shared<testing::RecordingShell>();
  EngineOutputTargets targets_;
  std::atomic<int> engines_started_{0};
  std::atomic<int> engines_finished_{0};
  pid_t first_engine_ = 0;
  pid_t last_engine_ = 0;

  std::string executable_error_;
  std::string trusted_comment_ = "VARNEL test release";
  std::uint64_t download_cap_ = std::uint64_t{1} << 30;
  bool chunked_ = false;
  std::function<void()> on_archive_request_;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress_;
  std::uint64_t unpack_cap_ = std::uint64_t{1} << 30;
  bool real_relaunch_ = false;
  platform::InstanceGuard* guard_ = nullptr;
  std::function<int(const fs::path&, const fs::path&)> exchange_ = exchange_paths;
  std::function<void(std::string_view)> reached_;
  std::string relaunch_error_;
  std::vector<fs::path> relaunched_;
  fs::path relaunched_executable_;
  int exits_ = 0;
};

TEST_F(UpdateInstallation, SwapsTheBundleCleansUpRelaunchesAndEnds) {
  publish(release_archive());
  write(backup() / "Contents/left-by-an-earlier-run", "x");

  const auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(installed_release(), "1.3.8");
  EXPECT_EQ(read_file(executable_), "launcher 1.3.8");
  // The running release is kept as the way back, in place of what an earlier run left.
  EXPECT_TRUE(is_runnable_bundle(backup(), "varnel-launcher"));
  EXPECT_FALSE(fs::exists(backup() / "Contents/left-by-an-earlier-run"));
  EXPECT_EQ(attempt_files(), std::vector<std::string>{});
  EXPECT_EQ(relaunched_, std::vector<fs::path>{bundle_});
  EXPECT_EQ(relaunched_executable_, executable_);
  EXPECT_EQ(exits_, 1);
  // The engine was stopped for the swap and, the update having worked, not started again.
  EXPECT_EQ(engine_pid(), 0);
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(first_engine_); }));
}

TEST_F(UpdateInstallation, ADeltaFromTheInstalledVersionIsAllThatIsFetched) {
  publish(release_archive());
  publish_delta();
  ASSERT_TRUE(install());
  EXPECT_EQ(installed_release(), "1.3.8");
  EXPECT_EQ(read_file(executable_), "launcher 1.3.8");
  EXPECT_EQ(testing::read_file(bundle_ / "Contents/MacOS/kestrove-desk"),
            testing::read_file(testing::stand_in_engine()));
  EXPECT_EQ(delta_requests_, 1);
  EXPECT_EQ(archive_requests_, 0);
  EXPECT_EQ(exits_, 1);
  EXPECT_TRUE(attempt_files().empty());
}

// Whatever is wrong with the delta, the same installation goes on with the full archive.
TEST_F(UpdateInstallation, ADeltaThatCannotBeUsedFallsBackToTheFullArchive) {
  const auto payload_byte = [](std::string& delta, std::size_t from_end) {
    delta[delta.size() - from_end] = static_cast<char>(delta[delta.size() - from_end] ^ 0x5A);
  };
  const auto spoil_index = [](std::string& delta) {
    auto layout = read_delta_layout(
        {reinterpret_cast<const unsigned char*>(delta.data()), delta.size()}, delta.size());
    auto index = nlohmann::json::parse(
        delta.substr(layout.value().index_offset, layout.value().index_length));
    for (auto& file : index["files"]) file["sha256"] = std::string(64, 'a');
    delta = delta_head(index.dump()) + delta.substr(layout.value().payload_offset);
  };
  struct Case {
    const char* what;
    std::function<void(UpdateInstallation&)> arrange;
    int delta_requests;
  };
  const Case cases[] = {
      {"a damaged patch",
       [&](UpdateInstallation& t) {
         t.publish_delta("1.3.7", "1.3.8", [&](std::string& d) { payload_byte(d, 3); });
       },
       1},
      {"a list that does not match the tree",
       [&](UpdateInstallation& t) { t.publish_delta("1.3.7", "1.3.8", spoil_index); }, 1},
      {"an installed file the user changed",
       [](UpdateInstallation& t) {
         t.publish_delta();
         std::ofstream(t.bundle_ / "Contents/MacOS/kestrove-desk", std::ios::app) << "edited";
       },
       1},
      {"a delta from another version", [](UpdateInstallation& t) { t.publish_delta("1.3.6"); }, 0},
      {"a delta signed by another key",
       [](UpdateInstallation& t) {
         testing::TempDir folder;
         const auto other = testing::MinisignKeys::generate(folder.path());
         t.publish_delta("1.3.7", "1.3.8", nullptr, &other);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh 1.3.7 bundle (the engine may run from the last one, so its file is replaced,
    // never overwritten).
    fs::remove_all(bundle_);
    lay_out_bundle(bundle_, "1.3.7", false);
    fs::remove_all(backup());
    archive_requests_ = delta_requests_ = 0;
    publish(release_archive());
    c.arrange(*this);
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed_release(), "1.3.8");
    EXPECT_EQ(delta_requests_, c.delta_requests);
    EXPECT_EQ(archive_requests_, 1);
    EXPECT_TRUE(attempt_files().empty());
  }
}

// A launcher killed while it builds the new bundle from a delta leaves the installed one as
// it was; the next start clears the attempt's folder.
TEST_F(UpdateInstallation, AKillWhileTheDeltaIsAppliedLeavesTheInstalledBundle) {
  publish(release_archive());
  publish_delta();
  reached_ = [](std::string_view step) {
    if (step == "delta-files-written") ::kill(::getpid(), SIGKILL);
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)install();
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(installed_release(), "1.3.7");
  EXPECT_EQ(read_file(executable_), "launcher 1.3.7");
  EXPECT_FALSE(attempt_files().empty());
  remove_update_leftovers(executable_, temp_);
  EXPECT_TRUE(attempt_files().empty());
}

TEST_F(UpdateInstallation, NothingNewerOrNothingForThisPlatformInstallsNothing) {
  const std::string archive = release_archive();
  for (const char* version : {"1.3.7", "v1.3.7", "1.3.6"}) {
    SCOPED_TRACE(version);
    publish(archive, version);
    const auto result = install();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result.value().is_null());
  }
  {
    std::lock_guard lock(mutex_);
    auto manifest = nlohmann::json::parse(manifest_);
    manifest["version"] = "1.3.8";
    manifest["macSignature"] = nullptr;
    manifest_ = manifest.dump();
  }
  const auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result.value().is_null());
  EXPECT_EQ(archive_requests_, 0);
  EXPECT_EQ(engine_pid(), first_engine_);
  EXPECT_EQ(installed_release(), "1.3.7");
}

TEST_F(UpdateInstallation, RefusedDownloadsLeaveEngineAndBundleAlone) {
  const std::string archive = release_archive();
  const auto other = testing::MinisignKeys::generate(root_.path() / "other-key");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"signed with another key", [&] { publish(archive, "1.3.8", &other); }, kSignatureRejected},
      {"digest of another archive",
       [&] {
         publish(archive);
         std::lock_guard lock(mutex_);
         archive_[archive_.size() / 2] ^= 0x20;
       },
       kDigestMismatch},
      {"archive too short",
       [&] {
         publish(archive);
         std::lock_guard lock(mutex_);
         archive_.resize(999'999);
       },
       kArchiveTooSmall},
      {"manifest is an error page",
       [&] {
         std::lock_guard lock(mutex_);
         manifest_ = "<html>Bad Gateway</html>";
       },
       "parse error at line 1, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const auto result = install();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find(kEngineSuffix), std::string::npos);
    EXPECT_EQ(engine_pid(), first_engine_);
    EXPECT_TRUE(testing::process_alive(first_engine_));
    EXPECT_EQ(installed_release(), "1.3.7");
    EXPECT_EQ(attempt_files(), std::vector<std::string>{});
  }
}

TEST_F(UpdateInstallation, RefusesOversizedDownloadsAndSignedVersionsOtherThanTheManifests) {
  const std::string archive = release_archive();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"announced length over the cap",
       [&] {
         publish(archive);
         download_cap_ = archive.size() - 1;
       },
       kArchiveTooLarge},
      {"received bytes over the cap, no length announced",
       [&] {
         publish(archive);
         chunked_ = true;
         download_cap_ = archive.size() - 1;
       },
       kArchiveTooLarge},
      {"signed as an older version",
       [&] {
         trusted_comment_ = "VARNEL 1.3.6 version:1.3.6";
         publish(archive);
       },
       kSignedVersionMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(engine_pid(), first_engine_);
    EXPECT_EQ(installed_release(), "1.3.7");
    EXPECT_EQ(attempt_files(), std::vector<std::string>{});
    download_cap_ = std::uint64_t{1} << 30;
    chunked_ = false;
    trusted_comment_ = "VARNEL test release";
  }
}

TEST_F(UpdateInstallation, ASignedVersionThatMatchesInstallsAndProgressEndsAtTheWholeBody) {
  const std::string archive = release_archive();
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with Content-Length" : "chunked");
    fs::remove_all(bundle_);
    lay_out_bundle(bundle_, "1.3.7", false);
    progress_.clear();
    chunked_ = !announced;
    trusted_comment_ = "VARNEL 1.3.8 version:1.3.8";
    publish(archive);
    const auto result = install();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(installed_release(), "1.3.8");
    ASSERT_FALSE(progress_.empty());
    const auto expected_total =
        announced ? std::optional<std::uint64_t>(archive.size()) : std::nullopt;
    EXPECT_EQ(progress_.back(), std::make_pair(std::uint64_t{archive.size()}, expected_total));
    for (std::size_t i = 1; i < progress_.size(); ++i) {
      EXPECT_LE(progress_[i - 1].first, progress_[i].first);
    }
  }
}

// A second installation while one runs is refused at once and touches none of its files.
TEST_F(UpdateInstallation, ASecondInstallationWhileOneRunsIsRefused) {
  publish(release_archive());
  std::mutex gate;
  std::condition_variable changed;
  bool downloading = false;
  bool go_on = false;
  on_archive_request_ = [&] {
    std::unique_lock lock(gate);
    downloading = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go_on; });
  };
  std::optional<CommandResult> first;
  std::thread running([&] { first = install(); });
  {
    std::unique_lock lock(gate);
    changed.wait(lock, [&] { return downloading; });
  }
  const auto second = install();
  {
    std::lock_guard lock(gate);
    go_on = true;
    changed.notify_all();
  }
  running.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kInstallRunning);
  ASSERT_TRUE(first && *first) << first->error();
  EXPECT_EQ(installed_release(), "1.3.8");
  EXPECT_EQ(archive_requests_, 1);
  EXPECT_EQ(exits_, 1);
}

// One way for the swap to fail, and what it must leave behind.
struct SwapFailure {
  const char* what;
  std::function<void(UpdateInstallation&)> arrange;
  std::string error;
  std::string bundle_name = "VARNEL.app";
  // The error starts with `error` and names a cause after it, with these words in it.
  bool cause_follows = false;
  std::vector<std::string> mentions = {};
  bool new_release_installed = false;
  bool root_ignores_it = false;
  // Only a failure at the swap itself comes after the engine was stopped; everything checked
  // before leaves the engine (and its session) running.
  bool engine_stopped = false;
};

void PrintTo(const SwapFailure& failure, std::ostream* out) { *out << failure.what; }

class FailedSwap : public UpdateInstallation, public ::testing::WithParamInterface<SwapFailure> {
 protected:
  std::string bundle_name() const override { return GetParam().bundle_name; }
};

TEST_P(FailedSwap, KeepsARunnableBundleAndStartsTheEngineAgain) {
  const SwapFailure& c = GetParam();
  if (c.root_ignores_it && ::geteuid() == 0) {
    GTEST_SKIP() << "running as root, where permission bits do not stop the rename";
  }
  c.arrange(*this);

  const auto result = install();
  ASSERT_FALSE(result);
  const std::string suffix = c.engine_stopped ? kEngineSuffix : "";
  if (c.cause_follows) {
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    EXPECT_TRUE(result.error().ends_with(suffix)) << result.error();
    EXPECT_GT(result.error().size(), c.error.size() + suffix.size()) << result.error();
    for (const auto& words : c.mentions) {
      EXPECT_NE(result.error().find(words), std::string::npos) << words << "\n" << result.error();
    }
  } else {
    EXPECT_EQ(result.error(), c.error + suffix);
  }
  EXPECT_EQ(installed_release(), c.new_release_installed ? "1.3.8" : "1.3.7");
  EXPECT_TRUE(fs::exists(bundle_ / "Contents/MacOS/varnel-launcher"));
  EXPECT_TRUE(fs::exists(bundle_ / "Contents/MacOS/kestrove-desk"));
  std::error_code unnamable;  // the backup of a bundle with a 255-byte name has no valid name
  // Once swapped, the previous release stays as the way back.
  EXPECT_EQ(fs::exists(backup(), unnamable), c.new_release_installed);
  EXPECT_EQ(attempt_files(), std::vector<std::string>{});
  EXPECT_EQ(exits_, 0);
  // Either the engine was stopped for the swap and is running again, or it never stopped.
  const pid_t again = engine_pid();
  EXPECT_GT(again, 0);
  EXPECT_EQ(again != first_engine_, c.engine_stopped);
  EXPECT_TRUE(testing::process_alive(again));
}

const SwapFailure kSwapFailures[] = {
    {
        .what = "archive without a .app folder",
        .arrange =
            [](UpdateInstallation& t) {
              const fs::path top = t.root_.path() / "no-app";
              lay_out_bundle(top / "VARNEL", "1.3.8", true);
              t.publish(t.pack(top));
            },
        .error = kNoNewBundle,
    },
    {
        .what = "archive that is not gzip",
        .arrange = [](UpdateInstallation& t) { t.publish(testing::noise(1'200'000, 9)); },
        .error = std::string(kUnpackFailed) + ": " + kUnpackNotTarGz,
    },
    {.what = "launcher outside a .app bundle",
     .arrange =
         [](UpdateInstallation& t) {
           t.publish(t.release_archive());
           t.executable_ = t.root_.path() / "loose/Contents/MacOS/varnel-launcher";
         },
     .error = kNotPortableBundle},
    {.what = "own executable unknown",
     .arrange =
         [](UpdateInstallation& t) {
           t.publish(t.release_archive());
           t.executable_error_ = "executable path unavailable";
         },
     .error = std::string(kBundlePathUnresolved) + ": executable path unavailable"},
    {
        .what = "running bundle cannot be moved aside (backup name too long)",
        .arrange = [](UpdateInstallation& t) { t.publish(t.release_archive()); },
        .error = std::string(kSwapFailedPrefix) + kOldBundleNotSetAside + " (",
        .bundle_name = std::string(251, 'v') + ".app",
        .cause_follows = true,
        .mentions = {"/VARNEL.app -> ", ".app.old): File name too long (os error 36)"},
        .engine_stopped = true,
    },
    {.what = "new bundle cannot be moved in",
     .arrange =
         [](UpdateInstallation& t) {
           const fs::path top = t.root_.path() / "locked";
           lay_out_bundle(top / "VARNEL.app", "1.3.8", true);
           // Moving a folder to another parent needs write permission on the folder itself.
           ::chmod((top / "VARNEL.app").c_str(), 0555);
           t.publish(t.pack(top));
         },
     .error = std::string(kSwapFailedPrefix) + kExchangeFailed + " (",
     .cause_follows = true,
     .mentions = {"VARNEL.app): Permission denied (os error 13)"},
     .root_ignores_it = true,
     .engine_stopped = true},
    {.what = "holding folder is read-only",
     .arrange =
         [](UpdateInstallation& t) {
           t.publish(t.release_archive());
           ::chmod(t.holding_.c_str(), 0555);
         },
     .error = std::string(kStagingNotMade) + " (",
     .cause_follows = true,
     .mentions = {"/Applications/.kestrove-update-4242-XXXXXX): Permission denied (os error 13)"},
     .root_ignores_it = true},
    {.what = "new instance cannot be started",
     .arrange =
         [](UpdateInstallation& t) {
           t.publish(t.release_archive());
           t.relaunch_error_ = "No such file or directory (os error 2)";
         },
     .error = std::string(kRelaunchFailed) + " (",
     .cause_follows = true,
     .mentions = {"/Applications/VARNEL.app): No such file or directory (os error 2)"},
     .new_release_installed = true,
     .engine_stopped = true},
    {.what = "new bundle lacks its launcher",
     .arrange =
         [](UpdateInstallation& t) {
           const fs::path top = t.root_.path() / "no-launcher";
           lay_out_bundle(top / "VARNEL.app", "1.3.8", true);
           fs::remove(top / "VARNEL.app/Contents/MacOS/varnel-launcher");
           t.publish(t.pack(top));
         },
     .error = kNewBundleNotRunnable},
    {.what = "new bundle is a link to a bundle",
     .arrange =
         [](UpdateInstallation& t) {
           const fs::path top = t.root_.path() / "linked";
           lay_out_bundle(top / "real", "1.3.8", true);
           fs::create_directory_symlink("real", top / "VARNEL.app");
           t.publish(t.pack(top));
         },
     .error = kNewBundleNotRunnable},
    {.what = "new bundle is a plain file",
     .arrange =
         [](UpdateInstallation& t) {
           const fs::path top = t.root_.path() / "plain";
           write(top / "VARNEL.app", testing::noise(1'100'000, 6));
           t.publish(t.pack(top));
         },
     .error = kNewBundleNotRunnable},
    {.what = "archive unpacks past the cap",
     .arrange =
         [](UpdateInstallation& t) {
           t.publish(t.release_archive());
           t.unpack_cap_ = 1'000'000;
         },
     .error = std::string(kUnpackFailed) + ": " + kUnpackTooLarge,
     .cause_follows = true},
    {.what = "archive with a link pointing outside the staging folder",
     .arrange =
         [](UpdateInstallation& t) {
           const fs::path top = t.root_.path() / "escaping";
           lay_out_bundle(top / "VARNEL.app", "1.3.8", true);
           fs::create_directory_symlink("../../../../..", top / "VARNEL.app/Contents/up");
           t.publish(t.pack(top));
         },
     .error = std::string(kUnpackFailed) + ": " + kUnpackLinkOutside,
     .cause_follows = true},
    {.what = "exchange refused and the new bundle cannot be moved in",
     .arrange =
         [](UpdateInstallation& t) {
           const fs::path top = t.root_.path() / "locked";
           lay_out_bundle(top / "VARNEL.app", "1.3.8", true);
           ::chmod((top / "VARNEL.app").c_str(), 0555);
           t.publish(t.pack(top));
           t.exchange_ = [](const fs::path&, const fs::path&) { return EINVAL; };
         },
     .error = std::string(kSwapFailedPrefix) + kNewBundleNotMovedIn + " (",
     .cause_follows = true,
     .mentions = {"VARNEL.app): Permission denied (os error 13)"},
     .root_ignores_it = true,
     .engine_stopped = true},
    {.what = "new launcher cannot be executed",
     .arrange =
         [](UpdateInstallation& t) {
           t.publish(t.release_archive());
           t.real_relaunch_ = true;
         },
     .error = std::string(kRelaunchFailed) + " (",
     .cause_follows = true,
     .mentions = {"/Applications/VARNEL.app): Exec format error (os error 8)"},
     .new_release_installed = true,
     .engine_stopped = true},
};

INSTANTIATE_TEST_SUITE_P(Update, FailedSwap, ::testing::ValuesIn(kSwapFailures),
                         [](const ::testing::TestParamInfo<SwapFailure>& param_info) {
                           std::string name;
                           for (const char* c = param_info.param.what; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// Ways the swap still succeeds: where the file system cannot exchange two paths, and with
// entries beside the new bundle that cannot be examined.
TEST_F(UpdateInstallation, InstallsWithTheTwoRenameFallbackAndPastUnreadableEntries) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"exchange refused",
       [&] {
         publish(release_archive());
         exchange_ = [](const fs::path&, const fs::path&) { return ENOSYS; };
       }},
      {"entries that cannot be examined before the bundle",
       [&] {
         const fs::path top = root_.path() / "loops";
         lay_out_bundle(top / "VARNEL.app", "1.3.8", true);
         // A link to itself: looking inside these ends in "too many levels of links".
         for (const char* name : {"A.app", "B.app", "C.app", "D.app", "E.app"}) {
           fs::create_directories(top / name);
           fs::create_directory_symlink("Contents", top / name / "Contents");
         }
         publish(pack(top));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh 1.3.7 bundle (new files: the engine may still be running from the old ones).
    fs::remove_all(bundle_);
    lay_out_bundle(bundle_, "1.3.7", false);
    exits_ = 0;
    c.arrange();
    const auto result = install();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(installed_release(), "1.3.8");
    EXPECT_TRUE(is_runnable_bundle(bundle_, "varnel-launcher"));
    EXPECT_TRUE(is_runnable_bundle(backup(), "varnel-launcher"));
    EXPECT_EQ(attempt_files(), std::vector<std::string>{});
    EXPECT_EQ(exits_, 1);
    exchange_ = exchange_paths;
  }
}

// When neither the new bundle nor the old one can be put back at the bundle path, no engine
// can start from there, and the answer says so instead of promising a running engine.
TEST_F(UpdateInstallation, BothRenamesFailingNamesTheBackupAndPromisesNoEngine) {
  publish(release_archive());
  exchange_ = [](const fs::path&, const fs::path&) { return EINVAL; };
  // Once the running bundle is aside, a folder takes its place that neither rename replaces.
  reached_ = [this](std::string_view step) {
    if (step == "moved-aside") write(bundle_ / "in-the-way", "x");
  };
  const auto result = install();
  ASSERT_FALSE(result);
  const std::string& error = result.error();
  EXPECT_EQ(error.rfind(std::string(kSwapFailedPrefix) + kNewBundleNotMovedIn + " (", 0), 0u)
      << error;
  EXPECT_NE(error.find(std::string(kOldBundleLeftAtPrefix) + backup().string() + ")"),
            std::string::npos)
      << error;
  EXPECT_TRUE(error.ends_with(kEngineNotRestartedSuffix)) << error;
  EXPECT_EQ(error.find(kEngineSuffix), std::string::npos) << error;
  EXPECT_EQ(engine_pid(), 0);
  EXPECT_EQ(read_file(backup() / "Contents/Resources/release.txt"), "1.3.7");
  EXPECT_EQ(exits_, 0);
}

// When the new instance cannot be started, this launcher stays the one instance: a later
// launch hands over to it instead of running beside it.
TEST_F(UpdateInstallation, AFailedRelaunchTakesTheSingleInstanceGuardBack) {
  const platform::SingleInstanceOptions options{.folder = root_.path() / "guard",
                                                .name = "com.example.update-test"};
  fs::create_directories(options.folder);
  ::chmod(options.folder.c_str(), 0700);
  std::atomic<int> handed_over{0};
  auto owner = platform::SingleInstance::acquire(
      options, {}, [&](const platform::LaunchRequest&) { ++handed_over; });
  ASSERT_EQ(owner.outcome, platform::SingleInstance::Outcome::Primary);
  guard_ = owner.guard.get();

  publish(release_archive());
  real_relaunch_ = true;  // the new "launcher" is a text file: it cannot be executed
  const auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string(kRelaunchFailed) + " (" + bundle_.string() +
                                "): Exec format error (os error 8)" + kEngineSuffix);

  const auto second = platform::SingleInstance::acquire(
      {.folder = options.folder, .name = options.name, .wait = std::chrono::milliseconds(5000)},
      {.args = {"--second"}, .cwd = "/"}, [](const platform::LaunchRequest&) {});
  EXPECT_EQ(second.outcome, platform::SingleInstance::Outcome::HandedOver) << second.detail;
  EXPECT_TRUE(testing::wait_until([&] { return handed_over == 1; }));
}

// What earlier attempts left is removed at start-up; attempts of running processes, and the
// previous bundle, are kept.
TEST_F(UpdateInstallation, StartUpRemovesTheLeftoversOfEndedAttempts) {
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  int status = 0;
  ::waitpid(ended, &status, 0);
  const std::string dead = std::to_string(ended);
  const std::string alive = "1";  // init runs as long as the machine does
  write(holding_ / (".kestrove-update-" + dead + "-aB3dEf") / "VARNEL.app/Contents/x", "x");
  write(holding_ / (".kestrove-update-" + dead) / "x", "x");
  write(temp_ / ("kestrove-update-" + dead + "-Zz9yXw") / ("kestrove-update-" + dead + ".tar.gz"),
        "x");
  write(holding_ / (".kestrove-update-" + alive + "-running") / "x", "x");
  write(holding_ / "unrelated.txt", "x");
  write(backup() / "Contents/MacOS/varnel-launcher", "old");

  // The previous bundle is the way back: it stays.
  remove_update_leftovers(executable_, temp_);
  EXPECT_TRUE(fs::exists(backup()));
  EXPECT_EQ(attempt_files(), std::vector<std::string>{".kestrove-update-1-running"});
  EXPECT_TRUE(fs::exists(holding_ / "unrelated.txt"));
  EXPECT_EQ(installed_release(), "1.3.7");
}

}  // namespace
}  // namespace varnel
