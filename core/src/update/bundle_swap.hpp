#pragma once

#include <filesystem>

namespace varnel {

// Swaps what is at `a` and `b` in one step, so that neither path is ever empty. Returns 0 or
// the errno value; EINVAL, ENOSYS and EXDEV say the file system cannot do it.
int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `bundle` is a real folder (not a link) holding an executable file (not a link)
// at Contents/MacOS/<launcher_name>. Anything that cannot be examined counts as not runnable.
bool is_runnable_bundle(const std::filesystem::path& bundle,
                        const std::filesystem::path& launcher_name);

}  // namespace varnel
