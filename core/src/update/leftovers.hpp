#pragma once

#include <filesystem>

namespace varnel {

// The names an installation gives its temporary files, followed by the process id (and, to
// keep two attempts apart, a unique ending).
inline constexpr const char* kArchiveFolderPrefix = "kestrove-update-";
inline constexpr const char* kStagingPrefix = ".kestrove-update-";

// Removes, at start-up, what earlier installation attempts of this user left behind: their
// archive folders in `temp_folder` and their staging folders beside the bundle. The previous
// bundle kept beside it stays. Attempts of processes still running are
// left alone; nothing that is not this user's is touched.
void remove_update_leftovers(const std::filesystem::path& executable,
                             const std::filesystem::path& temp_folder);

}  // namespace varnel
