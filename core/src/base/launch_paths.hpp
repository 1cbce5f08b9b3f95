#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace varnel {

// Where the launcher was started from, resolved once at start-up. After an update has swapped
// the bundle, the process's own executable link points into the removed old bundle; these
// paths keep naming what is installed at the place the launcher was started from.
struct LaunchPaths {
  // The launcher's executable, inside <name>.app/Contents/MacOS when it runs from a bundle.
  Result<std::filesystem::path> executable;
  // The engine executable beside it.
  Result<std::filesystem::path> engine;
};

}  // namespace varnel
