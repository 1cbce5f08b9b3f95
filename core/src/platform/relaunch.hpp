#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/instance_guard.hpp"

// Starting a replacement of the running launcher, and starting a launcher whose start is
// watched from outside it.
namespace varnel::platform {

// Gives up `guard` (none when null), then starts `program` with `args` detached from this
// process. When it cannot be started, the guard is taken back and this process stays the only
// launcher.
Status start_replacement(InstanceGuard* guard, const std::string& program,
                         const std::vector<std::string>& args);

// The launcher inside `bundle`, <bundle>/Contents/MacOS/<launcher_name>. Linux starts it
// directly; a macOS build starts the bundle with `open -n` instead, which gives no process id
// (docs/macos.md says how its start is watched).
std::filesystem::path bundle_launcher(const std::filesystem::path& bundle,
                                      const std::filesystem::path& launcher_name);

}  // namespace varnel::platform
