// scripts/release: what it refuses to ship, one line per reason, and what it still packs.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "bundle_paths.hpp"
#include "platform/process.hpp"
#include "spawned_process.hpp"
#include "test_support.hpp"
#include "update/apply_delta.hpp"
#include "update/manifest.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;
using namespace bundle;

constexpr const char* kMakeDelta = VARNEL_TEST_MAKE_DELTA;
// The mark of a launcher the script accepts; the refusal cases below change one or both of its
// values.
constexpr const char* kFrontEndWithKey = "varnel-build: page=front-end release-key=set";

// A status of -1 means there was no exit code: the script did not start, did not finish within
// kPatience, or was ended by a signal. The messages then hold the start error or whatever it had
// printed.
struct Released {
  int status = -1;
  std::string messages;
};

// Makes throwaway bundles, runs the release script on them and returns its exit status and output.
// All of it lives under temp_, and the runs of one test share the same key and the same out()
// folder.
class ReleaseScript : public ::testing::Test {
 protected:
  // A bundle with a launcher that carries `marks` among other bytes and either the stand-in
  // engine or another program in the engine's place.
  fs::path make_bundle(const std::string& name, const std::string& marks, bool stand_in_engine,
                       const std::string& version = "1.3.7") {
    const fs::path bundle = temp_.path() / name / "VARNEL.app";
    fs::create_directories(executables_of(bundle));
    // The literal is split because "\x7fELF" would take the E as a third hex digit. The zero bytes
    // on both sides make the marks a separate string inside binary data, as in a real executable.
    std::ofstream(executables_of(bundle) / kLauncherName, std::ios::binary)
        << std::string(
               "\x7f"
               "ELF",
               4)
        << std::string(64, '\0') << marks << '\0' << std::string(64, '\0');
    const fs::path engine = executables_of(bundle) / "kestrove-desk";
    if (stand_in_engine) {
      fs::copy_file(kStandInEngine, engine);
    } else {
      std::ofstream(engine) << "#!/bin/sh\nexit 0\n";
    }
    fs::permissions(engine, fs::perms(0755));
    // The tests tell releases apart by this version: "1.3.7" here goes with an archive named
    // VARNEL-1.3.7.tar.gz.
    std::ofstream(bundle / "Contents/Info.plist")
        << "<plist><dict><key>CFBundleShortVersionString</key>\n<string>" << version
        << "</string></dict></plist>\n";
    return bundle;
  }

  // The key pair is made on first use and kept for the rest of the test, so a signature can later
  // be checked against test.pub in the same folder. -W makes a key without a password, as nobody
  // is there to type one. If minisign fails the test is marked failed, but the path is still
  // returned.
  const fs::path& secret_key() {
    if (secret_key_.empty()) {
      const fs::path folder = temp_.path() / "keys";
      fs::create_directories(folder);
      auto made = platform::run_and_wait(
          "minisign",
          {"-G", "-W", "-p", (folder / "test.pub").string(), "-s", (folder / "test.key").string()},
          platform::ChildStdio::Null);
      EXPECT_TRUE(made && platform::exited_cleanly(made.value())) << "minisign -G failed";
      secret_key_ = folder / "test.key";
    }
    return secret_key_;
  }

  // Runs the script with the fixed options followed by `extra`. The base URL is the prefix of the
  // download addresses in the manifest, as the delta test checks.
  Released release(const fs::path& bundle, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{kReleaseScript.string(),
                                  "--key",
                                  secret_key().string(),
                                  "--base-url",
                                  "http://127.0.0.1:9/launcher",
                                  "--out",
                                  out().string(),
                                  "--bundle",
                                  bundle.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Numbered per run, so a second run in the same test does not write over the first one's
    // output.
    const fs::path messages = temp_.path() / ("messages-" + std::to_string(++runs_) + ".txt");
    auto started =
        SpawnedProcess::start({.argv = argv,
                               .env = environment_with({{"VARNEL_MAKE_DELTA", kMakeDelta}}),
                               .output = messages});
    if (!started) return {.status = -1, .messages = started.error()};
    auto status = started.value()->wait_for_exit(kPatience);
    if (!status || !WIFEXITED(*status)) return {.status = -1, .messages = read_file(messages)};
    return {.status = WEXITSTATUS(*status), .messages = read_file(messages)};
  }

  fs::path out() const { return temp_.path() / "out"; }

  TempDir temp_;
  fs::path secret_key_;
  int runs_ = 0;
};

// False both when the program cannot be started and when it ends badly; its output is dropped.
bool succeeds(const std::string& program, const std::vector<std::string>& args) {
  auto ran = platform::run_and_wait(program, args, platform::ChildStdio::Null);
  return ran && platform::exited_cleanly(ran.value());
}

std::string sha256_of(const std::string& bytes) {
  Sha256 sha;
  sha.update({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  return sha.hex_digest();
}

// Gives each refusal from its prefix up to the newline, in the order printed, and skips other
// output. If the last line has no newline, `end` is npos: substr takes the rest, and the next find
// from npos ends the loop.
std::vector<std::string> refusal_lines(const std::string& messages) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = messages.find("release: refused: ", at)) != std::string::npos) {
    const std::size_t end = messages.find('\n', at);
    lines.push_back(messages.substr(at, end - at));
    at = end;
  }
  return lines;
}

TEST_F(ReleaseScript, RefusesEachStandInWithOneLine) {
  struct Case {
    const char* what;
    const char* marks;
    bool stand_in_engine;
    std::vector<std::string> refusals;  // a phrase of each expected line, in order
  };
  const Case cases[] = {
      {"the stand-in engine", kFrontEndWithKey, true, {"engine is the development stand-in"}},
      {"the fallback page",
       "varnel-build: page=fallback release-key=set",
       false,
       {"embeds the fallback page"}},
      {"no release key",
       "varnel-build: page=front-end release-key=empty",
       false,
       {"without a release public key"}},
      {"all three",
       "varnel-build: page=fallback release-key=empty",
       true,
       {"engine is the development stand-in", "embeds the fallback page",
        "without a release public key"}},
      {"a launcher that does not say how it was built", "", false, {"does not say what it was"}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result =
        release(make_bundle("case" + std::to_string(index++), c.marks, c.stand_in_engine));
    EXPECT_EQ(result.status, 1) << result.messages;
    const auto lines = refusal_lines(result.messages);
    // The count must match exactly, so an unexpected extra refusal fails too, and the loop can
    // index both lists. With all three faults the order is engine, page, key.
    ASSERT_EQ(lines.size(), c.refusals.size()) << result.messages;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(c.refusals[i]), std::string::npos) << lines[i];
    }
    // A refused release must leave no manifest. The cases share out(), so one written by an
    // earlier case would fail the later ones as well.
    EXPECT_FALSE(fs::exists(out() / "portable-latest.json"));
  }
}

TEST_F(ReleaseScript, PacksABundleWithTheRealEngineTheFrontEndAndAKey) {
  const auto result = release(make_bundle("good", kFrontEndWithKey, false));
  EXPECT_EQ(result.status, 0) << result.messages;
  EXPECT_TRUE(fs::exists(out() / "VARNEL-1.3.7.tar.gz.minisig"));
  // A plain text search, so it also depends on the single space the script writes after the colon.
  EXPECT_NE(read_file(out() / "portable-latest.json").find("\"version\": \"1.3.7\""),
            std::string::npos);
}

TEST_F(ReleaseScript, WritesASignedDeltaFromEachEarlierReleaseThatRebuildsTheBundle) {
  std::vector<fs::path> earlier;
  // The unpacked bundles stay on disk after being archived; old-1.3.6 is the base the delta is
  // applied to at the end.
  for (const std::string version : {"1.3.5", "1.3.6"}) {
    const fs::path bundle = make_bundle("old-" + version, kFrontEndWithKey, false, version);
    const fs::path archive = temp_.path() / ("VARNEL-" + version + ".tar.gz");
    // -C makes VARNEL.app the top entry of the archive, without the temporary folders above it.
    ASSERT_TRUE(succeeds(
        "tar", {"czf", archive.string(), "-C", bundle.parent_path().string(), "VARNEL.app"}));
    earlier.push_back(archive);
  }
  const fs::path bundle = make_bundle("new", kFrontEndWithKey, false, "1.3.7");
  fs::create_directories(bundle / "Contents/Resources");
  // A file neither earlier release has, so the delta has to bring its contents along and not just
  // reuse old files.
  std::ofstream(bundle / "Contents/Resources/added.txt") << "new in 1.3.7";
  const auto result =
      release(bundle, {"--previous", earlier[0].string(), "--previous", earlier[1].string()});
  ASSERT_EQ(result.status, 0) << result.messages;

  auto manifest = parse_manifest(read_file(out() / "portable-latest.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_TRUE(platform_artifact(manifest.value()));
  // One delta for each --previous archive; the checks below follow the one from 1.3.6.
  ASSERT_EQ(manifest.value().mac_deltas.size(), 2u);
  const auto delta = delta_from(manifest.value(), "1.3.6");
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->url, "http://127.0.0.1:9/launcher/VARNEL-1.3.6-to-1.3.7.delta");
  const fs::path file = out() / "VARNEL-1.3.6-to-1.3.7.delta";
  // Size and digest in the manifest must describe the very file left in out().
  EXPECT_EQ(delta->size, fs::file_size(file));
  EXPECT_EQ(delta->sha256, sha256_of(read_file(file)));
  // Signed with the release key, with the new version in its trusted comment.
  EXPECT_TRUE(succeeds("minisign", {"-Vm", file.string(), "-p",
                                    (secret_key().parent_path() / "test.pub").string(), "-q"}));
  EXPECT_NE(read_file(fs::path(file.string() + ".minisig")).find("version:1.3.7"),
            std::string::npos);

  // Only the parent folder is made here; VARNEL.app itself is left for apply_delta to create.
  const fs::path built = temp_.path() / "built/VARNEL.app";
  fs::create_directories(built.parent_path());
  // Rebuilds 1.3.7 from the 1.3.6 folder and the delta alone. Info.plist is compared afterwards
  // because its version differs between the two, so an unchanged copy of the old bundle would not
  // pass.
  auto applied = apply_delta(ArchiveBytes::copy_of(read_file(file)),
                             {temp_.path() / "old-1.3.6/VARNEL.app", "1.3.6", "1.3.7", built});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(read_file(built / "Contents/Resources/added.txt"), "new in 1.3.7");
  EXPECT_EQ(read_file(built / "Contents/Info.plist"), read_file(bundle / "Contents/Info.plist"));
}

// The same marks and engine as the "all three" case, which exits with 1; the option alone turns
// that into 0 and a written manifest.
TEST_F(ReleaseScript, DevelopmentReleasesMayCarryTheStandIns) {
  const auto result =
      release(make_bundle("dev", "varnel-build: page=fallback release-key=empty", true),
              {"--allow-stand-ins"});
  EXPECT_EQ(result.status, 0) << result.messages;
  EXPECT_TRUE(fs::exists(out() / "portable-latest.json"));
}

// The marks are read from the real executables, so they must survive compiling and linking.
TEST_F(ReleaseScript, JudgesTheBundleOfThisBuildByWhatItWasBuiltWith) {
  if (!kHaveLauncher) GTEST_SKIP() << "no launcher in this build";
  // Filled in the order the script reports, engine, page, key, because the lines are matched by
  // position. A build with none of these faults must exit with 0 and print no refusal.
  std::vector<std::string> expected;
  if (!fs::exists(kRealEngine)) expected.push_back("engine is the development stand-in");
  if (std::string(kPageKind) == "fallback") expected.push_back("fallback page");
  if (std::string(kReleaseKeyKind) == "empty") expected.push_back("release public key");
  const auto result = release(kBundle);
  EXPECT_EQ(result.status, expected.empty() ? 0 : 1) << result.messages;
  const auto lines = refusal_lines(result.messages);
  ASSERT_EQ(lines.size(), expected.size()) << result.messages;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
  }
}

}  // namespace
}  // namespace varnel::testing
