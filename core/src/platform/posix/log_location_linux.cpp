// The Linux place of the diagnostic log: the XDG base directory rules.
#include "platform/log_location.hpp"

namespace varnel::platform {

std::optional<log::LogLocation> default_log_location(const Environment& environment) {
  namespace fs = std::filesystem;
  if (auto chosen = environment("VARNEL_LOG_FILE"); chosen && !chosen->empty()) {
    return log::LogLocation{.file = *chosen, .chosen_by_user = true};
  }
  // The XDG base directory rules ignore a relative path.
  if (auto state = environment("XDG_STATE_HOME"); state && fs::path(*state).is_absolute()) {
    return log::LogLocation{.file = fs::path(*state) / "varnel" / "launcher.log"};
  }
  const auto home = environment("HOME");
  if (!home || home->empty()) return std::nullopt;
  return log::LogLocation{.file = fs::path(*home) / ".local/state/varnel/launcher.log"};
}

}  // namespace varnel::platform
