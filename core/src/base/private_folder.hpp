#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace varnel {

// Makes `folder` (and, as usual, its parents) and leaves it private to this user: mode 0700,
// owned by the effective user. A folder of that name that is a link, not a folder, or another
// user's is refused, never written into.
Status make_private_folder(const std::filesystem::path& folder);

}  // namespace varnel
