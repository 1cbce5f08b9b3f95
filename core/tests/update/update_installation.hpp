/*
 * Sets up an installed launcher bundle with a live engine process and a local update host, then
 * runs install_update against them. A test usually calls release_archive, hands the bytes to
 * publish, may add publish_delta, and then calls install. The knobs among the fields are read
 * during install or by the host's handlers, so they are set beforehand. Relaunching and exiting
 * are replaced by recordings, which lets the test process outlive an update that succeeds. What
 * the host serves and counts is shared with its handlers under mutex_.
 */
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "delta_writer.hpp"
#include "engine/spawn_engine.hpp"
#include "platform/relaunch.hpp"
#include "platform/single_instance.hpp"
#include "test_support.hpp"
#include "update/install_update.hpp"
#include "update_fixtures.hpp"

namespace varnel::testing {

namespace fs = std::filesystem;

// Passed to install_update as the environment's pid, in place of the test process's real id.
inline constexpr pid_t kPid = 4242;
inline const std::string kEngineSuffix = kEngineRestartedSuffix;

// Replaces earlier content. The temporary stream closes at the end of its statement, so the file
// is complete on disk before a caller signs or packs it.
inline void write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// A bundle as the release tooling lays it out: launcher and engine in Contents/MacOS, and a
// marker naming the release it came from.
inline void lay_out_bundle(const fs::path& bundle, const std::string& release, bool padded) {
  write(bundle / "Contents/MacOS/varnel-launcher", "launcher " + release);
  ::chmod((bundle / "Contents/MacOS/varnel-launcher").c_str(), 0755);
  // Overwriting lets the same release be laid out twice, as happens when a test calls
  // release_archive again for one version.
  fs::copy_file(testing::stand_in_engine(), bundle / "Contents/MacOS/kestrove-desk",
                fs::copy_options::overwrite_existing);
  write(bundle / "Contents/Resources/release.txt", release);
  // Noise does not compress, so the packed archive stays above a megabyte and its download arrives
  // in many pieces.
  if (padded) write(bundle / "Contents/Resources/padding.bin", testing::noise(1'100'000, 5));
}

// A running launcher in <root>/Applications/<name>, its engine started from its bundle, and a
// loopback update host that serves whatever the test publishes.
class UpdateInstallation : public ::testing::Test {
 public:
  // One key pair serves the whole suite, which spares each test a run of the minisign tool. The
  // folder is kept as long as the keys because sign() reads the secret key file from it.
  static void SetUpTestSuite() {
    keys_folder_ = new testing::TempDir();
    keys_ = new testing::MinisignKeys(testing::MinisignKeys::generate(keys_folder_->path()));
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete keys_folder_;
  }

  // Lets a derived fixture install under another name. Release archives still hold VARNEL.app, so
  // the installed and the shipped names can differ.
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
          // Called before the lock is taken, so the hook may itself publish something else;
          // publish locks mutex_, which cannot be locked twice by one thread.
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
                // The body is a copy because this runs after the handler has returned and dropped
                // its lock. For 100,000 bytes the calls send 65,536 and then 34,464, where offset
                // plus take reaches the size and done() ends the response. An empty body is done
                // on the first call.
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

    // The targets have to exist before start_engine, which passes them on. The callback feeds the
    // count that TearDown compares with engines_started_.
    targets_ = EngineOutputTargets{shell_, shell_, [this] { ++engines_finished_; }};
    start_engine();
    first_engine_ = engine_pid();
    ASSERT_GT(first_engine_, 0);
  }

  void TearDown() override {
    stop_engine(engine_);
    // The finish callback uses this fixture's members, so the engines started must all have
    // reported before the fixture is destroyed.
    EXPECT_TRUE(testing::wait_until([&] { return engines_finished_ == engines_started_; }));
    // Let the temporary folder go even where a test took write permission away.
    ::chmod(holding_.c_str(), 0755);
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root_.path(), ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      // The iterator yields a folder before it descends into it, so the permission is back by the
      // time the next increment opens that folder.
      if (it->is_directory(ignored)) ::chmod(it->path().c_str(), 0755);
    }
  }

  bool start_engine() {
    const bool started =
        spawn_engine(engine_, fs::path(bundle_ / "Contents/MacOS/kestrove-desk"), targets_);
    const pid_t pid = engine_pid();
    // Counts by process id and not by the returned flag: a call that leaves the same engine in
    // place adds nothing, and the totals in TearDown still match.
    if (pid > 0 && pid != last_engine_) {
      ++engines_started_;
      last_engine_ = pid;
    }
    return started;
  }

  // Gives 0 when no engine is held. The id is copied out under the engine's lock.
  pid_t engine_pid() {
    pid_t pid = 0;
    engine_.with_lock([&](std::optional<EngineHandle>& engine) {
      if (engine) pid = engine->process->pid();
    });
    return pid;
  }

  // Packs the folder `top` as the release archive (its entries at the archive's top level).
  std::string pack(const fs::path& top) {
    // Each call reuses this file name; the bytes are returned, so a later pack does not disturb an
    // archive already taken.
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
    // With another `signer` the digest in the manifest still matches the archive, so the signature
    // is the one thing wrong. The manifest carries the whole signature file in base64, comments
    // included.
    const std::string signature = (signer ? signer : keys_)->sign(file, false, trusted_comment_);
    const nlohmann::json manifest{{"version", version},
                                  {"mac", host_.url("/launcher/release.tar.gz")},
                                  {"macSha256", testing::sha256_of(archive)},
                                  {"macSignature", testing::base64(signature)}};
    std::lock_guard lock(mutex_);
    // Replaces the manifest outright, dropping deltas added earlier, so publish_delta has to come
    // after publish.
    manifest_ = manifest.dump();
    archive_ = archive;
  }

  // Adds a delta from the installed 1.3.7 bundle to `release` (the tree of release_archive) to
  // the published manifest, spoilt by `spoil` before it is signed.
  void publish_delta(const std::string& from = "1.3.7", const std::string& release = "1.3.8",
                     const std::function<void(std::string&)>& spoil = nullptr,
                     const testing::MinisignKeys* signer = nullptr) {
    // Reads the tree that release_archive left under release-<release>, so that has to run first
    // for the same release. The old side is the installed bundle as it stands now.
    auto made =
        make_delta({bundle_, root_.path() / ("release-" + release) / "VARNEL.app", from, release});
    ASSERT_TRUE(made) << made.error();
    std::string delta = made.value();
    // Spoiling comes before the size, digest and signature are taken, so all three agree with the
    // damaged bytes and the damage lies in the delta's content alone.
    if (spoil) spoil(delta);
    const fs::path file = root_.path() / "published.delta";
    write(file, delta);
    const std::string signature = (signer ? signer : keys_)->sign(file, false, trusted_comment_);
    std::lock_guard lock(mutex_);
    auto manifest = nlohmann::json::parse(manifest_);
    // The outer braces make a list and the next ones its single object, so this is a list of one
    // delta.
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
    // Stopping and restarting act on the fixture's own engine, so a restart during an update
    // enters the same counts as the first start.
    const EngineControl engine{[this] { stop_engine(engine_); }, [this] { return start_engine(); }};
    ApplyEnvironment environment{
        .executable = executable_error_.empty() ? Result<fs::path>(executable_)
                                                : Result<fs::path>(fail(executable_error_)),
        .temp_folder = temp_,
        .pid = kPid,
        .unpack_cap = unpack_cap_,
        .relaunch = [this](const fs::path& bundle, const fs::path& executable) -> Status {
          // Recorded before the outcome is chosen, so a relaunch that fails still shows as
          // attempted. real_relaunch_ wins over relaunch_error_ when both are set.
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
              // Calling an empty std::function throws, hence the check for tests that set no hook.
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
    // Looks at direct entries of the two folders, not inside them, and gives bare names without
    // saying which folder held them.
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
    // The last extension is swapped and the dot added: VARNEL.app becomes VARNEL.app.old, beside
    // the bundle.
    return path.replace_extension("app.old");
  }
  bool temp_is_empty() const { return fs::is_empty(temp_); }

  static inline testing::TempDir* keys_folder_ = nullptr;
  static inline testing::MinisignKeys* keys_ = nullptr;

  testing::TempDir root_;
  fs::path holding_, bundle_, executable_, temp_;
  testing::LoopbackServer host_;
  std::mutex mutex_;
  // An empty object is valid JSON, so the manifest can be served and parsed before anything is
  // published.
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
  // 1 GiB, far above the archives of about a megabyte made here; a test lowers it to bring the
  // limit into play. The cast makes the shift 64 bits wide.
  std::uint64_t download_cap_ = std::uint64_t{1} << 30;
  bool chunked_ = false;
  std::function<void()> on_archive_request_;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress_;
  std::uint64_t unpack_cap_ = std::uint64_t{1} << 30;
  bool real_relaunch_ = false;
  // Used when real_relaunch_ is set, and then passed to start_replacement as it is.
  platform::InstanceGuard* guard_ = nullptr;
  // The real exchange by default; a test can put in its own function to choose the result.
  std::function<int(const fs::path&, const fs::path&)> exchange_ = exchange_paths;
  std::function<void(std::string_view)> reached_;
  std::string relaunch_error_;
  std::vector<fs::path> relaunched_;
  fs::path relaunched_executable_;
  int exits_ = 0;
};

}  // namespace varnel::testing
