#pragma once

#include <filesystem>

// File-system calls whose form differs between systems; posix/os_linux.cpp defines the
// Linux form, docs/macos.md names the macOS one.
namespace varnel::platform {

// Swaps what is at `a` and `b` in one step, so that neither path is ever empty. Returns 0 or
// the errno value; EINVAL, ENOSYS and EXDEV say the file system cannot do it.
int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace varnel::platform
