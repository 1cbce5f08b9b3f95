#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace varnel {

// Starts a new instance of the application in `bundle`, detached from this process.
Status relaunch_bundle(const std::filesystem::path& bundle,
                       const std::filesystem::path& executable);

}  // namespace varnel
