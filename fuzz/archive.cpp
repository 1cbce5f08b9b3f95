// A release archive as the update downloads it, unpacked into a folder of its own: what is
// refused leaves nothing behind, and what is accepted keeps every rule of the unpacking.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "check.hpp"
#include "update/staging_tree.hpp"
#include "update/unpack_archive.hpp"

namespace {

namespace fs = std::filesystem;

// Small, so that a bomb stops early and each run stays quick.
constexpr std::uint64_t kCap = 1 << 20;

bool beneath(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

void check_tree(const fs::path& folder) {
  const fs::path real_folder = fs::canonical(folder);
  std::uint64_t bytes = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    varnel::fuzz::require(::lstat(it->path().c_str(), &info) == 0, "an unpacked entry exists");
    const mode_t type = info.st_mode & S_IFMT;
    varnel::fuzz::require(type == S_IFREG || type == S_IFDIR || type == S_IFLNK,
                          "only files, folders and links are written");
    varnel::fuzz::require((info.st_mode & 07000) == 0, "no set-id or sticky bit is written");
    if (type == S_IFREG) bytes += static_cast<std::uint64_t>(info.st_size);
    if (type == S_IFLNK) {
      std::error_code unresolvable;  // a loop resolves nowhere
      const fs::path target = fs::weakly_canonical(it->path(), unresolvable);
      if (!unresolvable) {
        varnel::fuzz::require(target == real_folder || beneath(target, real_folder),
                              "every link resolves inside the folder");
      }
    }
    if (type == S_IFDIR) ::chmod(it->path().c_str(), 0700);
  }
  varnel::fuzz::require(bytes <= kCap, "no more file data than the cap is written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace varnel;
  std::error_code error;
  std::string base = (fs::temp_directory_path(error) / "varnel-fuzz-archive-XXXXXX").string();
  fuzz::require(::mkdtemp(base.data()) != nullptr, "a temporary folder can be made");
  const fs::path folder = fs::path(base) / "staging";
  fs::create_directory(folder);

  const auto unpacked =
      unpack_archive(ArchiveBytes::copy_of(fuzz::as_text(data, size)), folder, kCap);
  if (unpacked) {
    check_tree(folder);
  } else {
    fuzz::require(unpacked.error().starts_with("tar 해제 실패: "), "a refusal names its cause");
    fuzz::require(!fs::exists(folder, error), "a refused archive leaves no folder");
  }
  remove_tree(base);
  return 0;
}
