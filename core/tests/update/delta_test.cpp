// Delta updates, made by the release side's writer and applied by the launcher, on real bundle
// trees: the new tree comes out exact, and every kind of damage or mismatch is refused with
// nothing left behind, so the installer can fall back to the full archive.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "delta_writer.hpp"
#include "test_support.hpp"
#include "update/apply_delta.hpp"
#include "update/delta_package.hpp"
#include "update_fixtures.hpp"

namespace fs = std::filesystem;

namespace varnel {
namespace {

using testing::read_file;
using testing::TempDir;

// The mode is set explicitly after the write, so the umask of the machine running the tests does
// not decide it.
void put(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

// Two releases of a small bundle: the launcher changed a little, the engine not at all, a
// resource renamed, one dropped, one added, and a link inside the bundle.
struct Releases {
  // Must stay the first member: the paths below are initialised from it.
  TempDir dir;
  fs::path old_bundle = dir.path() / "old/VARNEL.app";
  fs::path new_bundle = dir.path() / "new/VARNEL.app";
  fs::path built = dir.path() / "built/VARNEL.app";

  Releases() {
    // These two files make up the 900,000 bytes that a good delta must not carry again.
    const std::string launcher = testing::noise(300'000, 7);
    const std::string engine = testing::noise(600'000, 8);
    put(old_bundle / "Contents/MacOS/varnel-launcher", launcher, fs::perms(0755));
    put(old_bundle / "Contents/MacOS/kestrove-desk", engine, fs::perms(0755));
    put(old_bundle / "Contents/Info.plist", "<plist>1.3.7</plist>");
    put(old_bundle / "Contents/Resources/old-name.icns", "icon bytes");
    put(old_bundle / "Contents/Resources/dropped.txt", "gone in the next release");

    std::string changed = launcher;
    // Twelve bytes replace twelve, so what follows keeps its offset; the 33 bytes added next make
    // the file 300,033 long.
    changed.replace(1000, 12, "a new branch");
    changed += "and a little more code at the end";
    put(new_bundle / "Contents/MacOS/varnel-launcher", changed, fs::perms(0755));
    put(new_bundle / "Contents/MacOS/kestrove-desk", engine, fs::perms(0755));
    put(new_bundle / "Contents/Info.plist", "<plist>1.3.8</plist>");
    // The same bytes as old-name.icns, so the writer can turn the rename into a copy.
    put(new_bundle / "Contents/Resources/new-name.icns", "icon bytes");
    put(new_bundle / "Contents/Resources/added.txt", "new in this release");
    fs::create_directories(new_bundle / "Contents/Frameworks");
    // The target is relative to Contents/Frameworks and leads to Contents/MacOS/kestrove-desk.
    fs::create_symlink("../MacOS/kestrove-desk", new_bundle / "Contents/Frameworks/engine");
  }

  std::string delta() const {
    auto made = make_delta({old_bundle, new_bundle, "1.3.7", "1.3.8"});
    // A failed build marks the test as failed and hands back an empty delta.
    EXPECT_TRUE(made) << made.error();
    return made ? made.value() : std::string();
  }

  Status apply(const std::string& delta, std::string_view from = "1.3.7") const {
    // Only the parent folder is made; the bundle itself must come from apply_delta.
    fs::create_directories(built.parent_path());
    return apply_delta(ArchiveBytes::copy_of(delta), {old_bundle, from, "1.3.8", built});
  }
};

// Everything a tree holds that an installation must reproduce.
std::string describe(const fs::path& root) {
  // The map sorts by path, so two equal trees give the same text whatever order the folders are
  // read in.
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).generic_string();
    // Looks at the entry itself, so a link is described by its target and not by the file it leads
    // to.
    const auto status = fs::symlink_status(entry.path());
    // The mode is printed in decimal: 0755 shows as 493 and 0644 as 420.
    const auto mode = std::to_string(static_cast<int>(status.permissions()));
    if (fs::is_symlink(status)) {
      seen[path] = "link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      seen[path] = "folder " + mode;
    } else {
      seen[path] = "file " + mode + " " + testing::sha256_of(read_file(entry.path()));
    }
  }
  std::string out;
  for (const auto& [path, what] : seen) out += path + ": " + what + "\n";
  return out;
}

nlohmann::json index_of(const std::string& delta) {
  // The delta must be well formed, as the layout is used without a check.
  auto layout = read_delta_layout(
      {reinterpret_cast<const unsigned char*>(delta.data()), delta.size()}, delta.size());
  return nlohmann::json::parse(
      delta.substr(layout.value().index_offset, layout.value().index_length));
}

std::string with_index(const std::string& delta, const nlohmann::json& index) {
  auto layout = read_delta_layout(
      {reinterpret_cast<const unsigned char*>(delta.data()), delta.size()}, delta.size());
  // Only the head is built anew. Blob offsets count from the start of the payload, so they still
  // hold when the edited index has another length.
  return delta_head(index.dump()) + delta.substr(layout.value().payload_offset);
}

// Returns a reference into `index`, so assigning to the result edits the index itself.
nlohmann::json& file_entry(nlohmann::json& index, std::string_view path) {
  for (auto& file : index["files"]) {
    if (file["path"] == path) return file;
  }
  throw std::runtime_error("no such entry");
}

TEST(DeltaUpdate, BuildsExactlyTheNewTreeAndCarriesOnlyWhatChanged) {
  Releases releases;
  const std::string delta = releases.delta();
  auto applied = releases.apply(delta);
  ASSERT_TRUE(applied) << applied.error();
  // Compares paths, kinds, modes, link targets and file digests of the whole trees.
  EXPECT_EQ(describe(releases.built), describe(releases.new_bundle));

  const auto index = index_of(delta);
  // file_entry needs an index it may change, so the lookups go to a copy.
  auto copy = index;
  EXPECT_TRUE(file_entry(copy, "Contents/MacOS/kestrove-desk").contains("copy"));
  EXPECT_TRUE(file_entry(copy, "Contents/MacOS/varnel-launcher").contains("patch"));
  EXPECT_EQ(file_entry(copy, "Contents/Resources/new-name.icns")["copy"]["from"],
            "Contents/Resources/old-name.icns");
  // The old name of the renamed file is listed too, since nothing in the new tree has that path;
  // the comparison depends on the order.
  EXPECT_EQ(index["removed"], nlohmann::json::array({"Contents/Resources/dropped.txt",
                                                     "Contents/Resources/old-name.icns"}));
  // The 0.9 MB of noise the old release already has never travels again.
  EXPECT_LT(delta.size(), 20'000u);
}

TEST(DeltaUpdate, RefusesEveryMismatchAndLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::function<void(Releases&, std::string&)> spoil;
    const char* cause;
  };
  // Each entry damages the delta or the installed tree in one way and names a part of the error it
  // must cause.
  const Case cases[] = {
      {"a delta made from another version", [](Releases&, std::string&) {},
       "starts from 1.3.7, not 1.3.6"},
      {"a damaged patch byte",
       [](Releases&, std::string& delta) {
         auto index = index_of(delta);
         const auto at = file_entry(index, "Contents/MacOS/varnel-launcher")["patch"]["blob"][0]
                             .get<std::size_t>();
         auto layout = read_delta_layout(
             {reinterpret_cast<const unsigned char*>(delta.data()), delta.size()}, delta.size());
         // The blob's own offset is added to the start of the payload, then 20 more. XOR with a
         // value other than zero is sure to change the byte.
         delta[layout.value().payload_offset + at + 20] ^= 0x5A;
       },
       "varnel-launcher"},
      {"a list whose digest is not the tree's",
       [](Releases&, std::string& delta) {
         auto index = index_of(delta);
         // Sixty-four hex digits have the form of a SHA-256 digest, so the refusal comes from the
         // comparison and not from the format.
         file_entry(index, "Contents/Info.plist")["sha256"] = std::string(64, 'a');
         delta = with_index(delta, index);
       },
       "digest differs from the list: Contents/Info.plist"},
      {"an installed file the user changed",
       [](Releases& releases, std::string&) {
         // The delta was made before this edit, so it still describes the original engine.
         put(releases.old_bundle / "Contents/MacOS/kestrove-desk", "edited by hand",
             fs::perms(0755));
       },
       "installed file was changed: Contents/MacOS/kestrove-desk"},
      {"an installed file that is gone",
       [](Releases& releases, std::string&) {
         fs::remove(releases.old_bundle / "Contents/MacOS/varnel-launcher");
       },
       "installed file is missing: Contents/MacOS/varnel-launcher"},
      {"a file written outside the bundle",
       [](Releases&, std::string& delta) {
         auto index = index_of(delta);
         file_entry(index, "Contents/Info.plist")["path"] = "../../escaped";
         delta = with_index(delta, index);
       },
       "path not inside the bundle"},
      {"a link that leads outside",
       [](Releases&, std::string& delta) {
         auto index = index_of(delta);
         // The link sits in Contents/Frameworks: two steps up reach the bundle's root, and the
         // other two leave it.
         index["links"][0]["target"] = "../../../../etc/passwd";
         delta = with_index(delta, index);
       },
       "link points outside"},
      {"a file written through a link",
       [](Releases&, std::string& delta) {
         auto index = index_of(delta);
         // "engine" is a link in the new tree, so this path would lead through it.
         file_entry(index, "Contents/Info.plist")["path"] = "Contents/Frameworks/engine/x";
         delta = with_index(delta, index);
       },
       "below a link"},
      {"a blob past the end",
       [](Releases&, std::string& delta) {
         auto index = index_of(delta);
         // 1u << 30 is 1,073,741,824, while the whole delta of this fixture stays under 20,000
         // bytes.
         file_entry(index, "Contents/Resources/added.txt")["whole"][1] = 1u << 30;
         delta = with_index(delta, index);
       },
       "outside the payload"},
      {"a cut-off delta", [](Releases&, std::string& delta) { delta.resize(delta.size() - 5); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built afresh for each case, because spoiling may change the installed tree.
    Releases releases;
    std::string delta = releases.delta();
    c.spoil(releases, delta);
    // The first case spoils nothing; it is picked out by the words in its description, so changing
    // them there means changing them here.
    const bool other_version =
        std::string_view(c.what).find("another version") != std::string_view::npos;
    auto applied = releases.apply(delta, other_version ? "1.3.6" : "1.3.7");
    ASSERT_FALSE(applied);
    // An empty cause is found in any text, so the cut-off delta may fail with whatever error comes
    // first.
    EXPECT_NE(applied.error().find(c.cause), std::string::npos) << applied.error();
    // Not following links means that even a dangling link left at this path would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(releases.built)));
  }
}

TEST(DeltaUpdate, NeverCarriesSetIdBits) {
  Releases releases;
  const std::string delta = releases.delta();
  auto index = index_of(delta);
  // In octal, the leading 4 is the set-user-ID bit on top of the usual 0755.
  file_entry(index, "Contents/MacOS/varnel-launcher")["mode"] = 04755;
  // The delta is accepted, not refused: the extra bit is dropped while the file is installed.
  ASSERT_TRUE(releases.apply(with_index(delta, index)));
  struct stat info {};
  ASSERT_EQ(::stat((releases.built / "Contents/MacOS/varnel-launcher").c_str(), &info), 0);
  // The mask 07777 keeps the set-ID and sticky bits in view; 0777 would hide the very bit under
  // test.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace varnel
