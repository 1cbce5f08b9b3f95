/*
 * Checks that the update state survives a trip through its file and that a missing or malformed
 * file loads as an empty state. Both tests build a store on a temporary folder. One saves through
 * change() and compares what load() returns; the other overwrites the store's file with bad texts
 * and also hands each text straight to the parser.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support.hpp"
#include "update/update_state.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

TEST(UpdateState, RoundTripsThroughItsFileAndIsPrivate) {
  testing::TempDir root;
  const UpdateStateStore store(root.path());
  UpdateState state;
  state.trial = UpdateTrial{.version = "1.3.8",
                            .previous_version = "1.3.7",
                            .bundle = "/Applications/VARNEL.app",
                            .previous_bundle = "/Applications/VARNEL.app.old",
                            .launcher_name = "varnel-launcher",
                            .starts = 1,
                            .deadline = 1'900'000'000,
                            .committed = true,
                            .abnormal_ends = 2,
                            .run_seconds = 30,
                            .open_run = 1'900'000'100};
  state.taken_back = {"1.3.6"};
  state.notice = ReturnNotice{"1.3.6", "1.3.5", true};
  state.failed_installs["1.3.9"] = 1'900'000'200;
  // The callback replaces the whole state, and the stat below relies on this call having written
  // the file.
  ASSERT_TRUE(store.change([&](UpdateState& changed) {
    changed = state;
    return true;
  }));
  struct stat info {};
  ASSERT_EQ(::stat(store.file().c_str(), &info), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits; 0600 is read
  // and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Both sides go through the same serializer, so a new field is covered here only once it is set
  // above and serialized.
  EXPECT_EQ(serialize_update_state(store.load()), serialize_update_state(state));
  EXPECT_TRUE(store.load().was_taken_back("1.3.6"));
}

TEST(UpdateState, AMissingOrCorruptFileIsNoTrial) {
  // The texts fail at different depths: no JSON, cut-off JSON, a wrong top-level type, a trial
  // with missing fields, a start count that is negative or far beyond any integer, wrong element
  // types, and a 0xFF byte, which is never valid UTF-8.
  const std::vector<std::string> corrupt = {
      "",
      "{\"trial\":",
      "[]",
      "{\"trial\": 3}",
      "{\"trial\": {\"version\": \"1.3.8\"}}",
      "{\"trial\": {\"version\": \"1.3.8\", \"previousVersion\": \"1.3.7\", \"bundle\": \"/a\", "
      "\"previousBundle\": \"/b\", \"launcherName\": \"l\", \"starts\": -1}}",
      "{\"trial\": {\"version\": \"1.3.8\", \"previousVersion\": \"1.3.7\", \"bundle\": \"/a\", "
      "\"previousBundle\": \"/b\", \"launcherName\": \"l\", \"starts\": 1e99}}",
      "{\"takenBack\": [1]}",
      "{\"notice\": {\"from\": false}}",
      "{\"failedInstalls\": {\"1.3.8\": \"yesterday\"}}",
      std::string("{\"takenBack\": [\"\xff\"]}"),
  };
  testing::TempDir root;
  const UpdateStateStore store(root.path());
  EXPECT_FALSE(store.load().trial);  // no file at all
  for (const auto& text : corrupt) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_update_state(text));
    // The temporary stream closes at the end of this statement, so the text is on file before
    // load() reads it.
    std::ofstream(store.file(), std::ios::trunc) << text;
    const UpdateState loaded = store.load();
    EXPECT_FALSE(loaded.trial);
    EXPECT_TRUE(loaded.taken_back.empty());
  }
}

}  // namespace
}  // namespace varnel
