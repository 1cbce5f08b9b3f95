#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varnel::platform {

// The system's place for the launcher's caches (kept downloads): `$XDG_CACHE_HOME/varnel` on
// Linux (`~/.cache/varnel` when unset or not absolute), `~/Library/Caches/VARNEL` on macOS.
// Nothing when there is no home. `environment` looks a variable up. Each system's file
// defines it (posix/cache_location_linux.cpp).
std::optional<std::filesystem::path> default_cache_folder(
    const std::function<std::optional<std::string>(const char* name)>& environment);

}  // namespace varnel::platform
