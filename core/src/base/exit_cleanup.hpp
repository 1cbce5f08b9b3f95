#pragma once

#include <filesystem>

namespace varnel {

// Paths the process must not leave behind, whichever way it ends. Their owner removes them
// on an orderly end and then forgets them; a way out that skips destructors (the update's
// immediate exit after a relaunch) removes whatever is still registered first.
void remove_at_exit(const std::filesystem::path& path);
void forget_at_exit(const std::filesystem::path& path);
void remove_registered_paths();

}  // namespace varnel
