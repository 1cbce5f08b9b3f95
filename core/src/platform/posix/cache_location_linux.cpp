// The Linux place of the launcher's caches: the XDG base directory rules.
#include "platform/cache_location.hpp"

namespace varnel::platform {

std::optional<std::filesystem::path> default_cache_folder(
    const std::function<std::optional<std::string>(const char* name)>& environment) {
  namespace fs = std::filesystem;
  // The XDG base directory rules ignore a relative path.
  if (auto cache = environment("XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute()) {
    return fs::path(*cache) / "varnel";
  }
  const auto home = environment("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / ".cache/varnel";
}

}  // namespace varnel::platform
