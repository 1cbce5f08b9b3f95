#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "update/archive_bytes.hpp"

namespace varnel {

struct DeltaTarget {
  // The installed bundle the delta was made against, and the versions it must go between.
  std::filesystem::path old_bundle;
  std::string_view from_version;
  std::string_view to_version;
  // Where the new bundle is built; must not exist yet.
  std::filesystem::path new_bundle;
  // The largest size the new tree may have, all files together.
  std::uint64_t unpack_cap = std::uint64_t{4} << 30;
  // Told "delta-files-written" once every file is in place, before the links (a seam for
  // tests that stop the process half-way).
  std::function<void(std::string_view step)> reached = nullptr;
};

// Builds the new bundle from the installed one and a verified delta (see delta_package.hpp).
// Every installed file the delta uses is checked against the digest it lists before it is
// relied on, and every file written against the list; folders, files and then links are
// made inside `new_bundle` only, with set-id bits dropped. On any failure `new_bundle` is
// removed and the text names the cause; the caller falls back to the full archive.
//
// Memory: the delta itself, plus for the file being patched its old contents and a window
// of at most its new size.
Status apply_delta(const ArchiveBytes& delta, const DeltaTarget& target);

}  // namespace varnel
