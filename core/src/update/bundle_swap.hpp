#pragma once

#include <filesystem>

#include "platform/files.hpp"

namespace varnel {

// The swap of the installed and the fresh bundle in one step (platform/files.hpp).
using platform::exchange_paths;

// True when `bundle` is a real folder (not a link) holding an executable file (not a link)
// at Contents/MacOS/<launcher_name>. Anything that cannot be examined counts as not runnable.
bool is_runnable_bundle(const std::filesystem::path& bundle,
                        const std::filesystem::path& launcher_name);

}  // namespace varnel
