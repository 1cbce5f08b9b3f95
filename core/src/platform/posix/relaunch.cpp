#include "platform/relaunch.hpp"

#include "platform/process.hpp"

namespace varnel::platform {

Status start_replacement(InstanceGuard* guard, const std::string& program,
                         const std::vector<std::string>& args) {
  if (guard != nullptr) guard->release();
  auto started = spawn_detached(program, args);
  // No new instance: this one keeps running and stays the only one.
  if (!started && guard != nullptr) guard->retake();
  return started;
}

std::filesystem::path bundle_launcher(const std::filesystem::path& bundle,
                                      const std::filesystem::path& launcher_name) {
  return bundle / "Contents" / "MacOS" / launcher_name;
}

}  // namespace varnel::platform
