// A release archive as the update downloads it, unpacked into a folder of its own: what is
// refused leaves nothing behind, and what is accepted keeps every rule of the unpacking.
#include <filesystem>
#include <system_error>

#include "check.hpp"
#include "update/staging_tree.hpp"
#include "update/unpack_archive.hpp"
#include "written_tree.hpp"

namespace {

// Small, so that a bomb stops early and each run stays quick.
constexpr std::uint64_t kCap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace varnel;
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path base = fuzz::fresh_folder("archive");
  const fs::path folder = base / "staging";
  fs::create_directory(folder);

  const auto unpacked =
      unpack_archive(ArchiveBytes::copy_of(fuzz::as_text(data, size)), folder, kCap);
  if (unpacked) {
    fuzz::check_written_tree(folder, kCap);
  } else {
    fuzz::require(unpacked.error().starts_with("tar 해제 실패: "), "a refusal names its cause");
    fuzz::require(!fs::exists(folder, error), "a refused archive leaves no folder");
  }
  remove_tree(base);
  return 0;
}
