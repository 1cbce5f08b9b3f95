#pragma once

// What the update may leave in a folder it wrote from outside bytes (an unpacked archive, a
// bundle built from a delta), checked after the fact by the fuzz targets that write trees.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "check.hpp"

namespace varnel::fuzz {

inline bool beneath(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// Only files, folders and links, no set-id or sticky bit, every link resolving inside
// `folder`, and no more file data than `cap`. Folders are opened up on the way so the tree
// can be removed afterwards.
inline void check_written_tree(const std::filesystem::path& folder, std::uint64_t cap) {
  namespace fs = std::filesystem;
  const fs::path real_folder = fs::canonical(folder);
  std::uint64_t bytes = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    require(::lstat(it->path().c_str(), &info) == 0, "a written entry exists");
    const mode_t type = info.st_mode & S_IFMT;
    require(type == S_IFREG || type == S_IFDIR || type == S_IFLNK,
            "only files, folders and links are written");
    require((info.st_mode & 07000) == 0, "no set-id or sticky bit is written");
    if (type == S_IFREG) bytes += static_cast<std::uint64_t>(info.st_size);
    if (type == S_IFLNK) {
      std::error_code unresolvable;  // a loop resolves nowhere
      const fs::path target = fs::weakly_canonical(it->path(), unresolvable);
      if (!unresolvable) {
        require(target == real_folder || beneath(target, real_folder),
                "every link resolves inside the folder");
      }
    }
    if (type == S_IFDIR) ::chmod(it->path().c_str(), 0700);
  }
  require(bytes <= cap, "no more file data than the cap is written");
}

// A fresh private folder for one input, named after the target.
inline std::filesystem::path fresh_folder(const char* target) {
  std::error_code error;
  std::string base = (std::filesystem::temp_directory_path(error) /
                      (std::string("varnel-fuzz-") + target + "-XXXXXX"))
                         .string();
  require(::mkdtemp(base.data()) != nullptr, "a temporary folder can be made");
  return base;
}

}  // namespace varnel::fuzz
