// The partial archives an interrupted download leaves in the cache folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "test_support.hpp"
#include "update/partial_archive.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

TEST(PartialArchives, OnlyTheNamedReleasesPartialStaysAndTheCacheFolderIsPrivate) {
  testing::TempDir home;
  // The lookup is passed in as a function, so the test leaves the real environment alone; every
  // name but XDG_CACHE_HOME counts as unset.
  const auto environment = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_CACHE_HOME") return (home.path() / "cache").string();
    return std::nullopt;
  };
  auto folder = update_cache_folder(environment);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder.value(), home.path() / "cache" / "varnel");
  // The mask drops special bits such as set-group-ID; what remains must be exactly 0700, with
  // nothing for group or others.
  EXPECT_EQ(fs::status(folder.value()).permissions() & fs::perms::all, fs::perms::owner_all);

  // 64 characters is the length of a SHA-256 digest in hex, the form these file names have. Each
  // digest gets a partial and its validator.
  const std::string keep(64, 'a'), other(64, 'b');
  for (const auto& digest : {keep, other}) {
    home.write("cache/varnel/" + digest + ".partial", "bytes");
    home.write("cache/varnel/" + digest + ".validator", "\"etag\"");
  }
  home.write("cache/varnel/unrelated.txt", "not ours");
  remove_partials_except(folder.value(), keep);
  EXPECT_TRUE(fs::exists(folder.value() / (keep + ".partial")));
  EXPECT_FALSE(fs::exists(folder.value() / (other + ".partial")));
  EXPECT_FALSE(fs::exists(folder.value() / (other + ".validator")));
  EXPECT_TRUE(fs::exists(folder.value() / "unrelated.txt"));

  // Start-up: a partial without its validator is half-written; an old one is abandoned.
  fs::remove(folder.value() / (keep + ".validator"));
  // The partial was written moments ago, so its age cannot be the reason it goes; the validator
  // removed above is.
  remove_stale_partials(folder.value(), kPartialArchiveKeepTime);
  EXPECT_FALSE(fs::exists(folder.value() / (keep + ".partial")));
  EXPECT_TRUE(fs::exists(folder.value() / "unrelated.txt"));
}

}  // namespace
}  // namespace varnel
