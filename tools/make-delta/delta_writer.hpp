#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace varnel {

struct DeltaRequest {
  std::filesystem::path old_bundle;
  std::filesystem::path new_bundle;
  std::string from_version;
  std::string to_version;
  // zstd's level for patches and new files; 19 packs well and still applies fast.
  int level = 19;
};

// A delta from one bundle tree to another (the format is described in
// update/delta_package.hpp): unchanged files are copied from the installed bundle, changed
// ones patched against their old contents when that is smaller than sending them whole, new
// ones sent whole. Only folders, regular files and symbolic links may appear in either tree.
Result<std::string> make_delta(const DeltaRequest& request);

}  // namespace varnel
