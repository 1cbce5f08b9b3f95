// A delta update applied to an installed bundle, as the update does once the delta's signature
// has passed: whatever the delta holds, a refusal removes the half-built bundle, and a bundle
// that is built keeps every rule of the unpacking (inside its folder, no set-id bits, within
// the cap). The installed bundle is the small fixed tree below; the corpus's deltas were made
// against it (and against altered copies of it, for the changed-old-file cases).
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "check.hpp"
#include "update/apply_delta.hpp"
#include "update/staging_tree.hpp"
#include "written_tree.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kCap = 1 << 20;

void write_file(const fs::path& path, const std::string& bytes, fs::perms mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

// The installed 1.0.0 bundle every corpus delta starts from.
void lay_out_installed(const fs::path& bundle) {
  const auto plain = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read;
  const auto runnable =
      plain | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  write_file(bundle / "Contents/Info.plist",
             "<plist><dict><key>CFBundleShortVersionString</key><string>1.0.0</string>"
             "</dict></plist>\n",
             plain);
  std::string launcher;
  for (int i = 0; i < 200; ++i) launcher += "launcher 1.0.0 line " + std::to_string(i) + "\n";
  write_file(bundle / "Contents/MacOS/varnel-launcher", launcher, runnable);
  std::string data(4096, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31 + 7) % 251);
  write_file(bundle / "Contents/Resources/data.bin", data, plain);
  write_file(bundle / "Contents/Resources/gone.txt", "removed in the next release\n", plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace varnel;
  const fs::path base = fuzz::fresh_folder("delta-apply");
  const fs::path installed = base / "installed.app";
  lay_out_installed(installed);
  const fs::path built = base / "built.app";

  const auto applied =
      apply_delta(ArchiveBytes::copy_of(fuzz::as_text(data, size)), {.old_bundle = installed,
                                                                     .from_version = "1.0.0",
                                                                     .to_version = "1.0.1",
                                                                     .new_bundle = built,
                                                                     .unpack_cap = kCap});
  std::error_code error;
  if (applied) {
    fuzz::check_written_tree(built, kCap);
  } else {
    fuzz::require(!applied.error().empty(), "a refusal says why");
    fuzz::require(!fs::exists(built, error), "a refused delta leaves no half-built bundle");
  }
  remove_tree(base);
  return 0;
}
