#include "update/relaunch.hpp"

#include "platform/single_instance.hpp"
#include "platform/process.hpp"

namespace varnel {

Status relaunch_bundle(const std::filesystem::path& bundle,
                       const std::filesystem::path& executable) {
  // The new launcher must become the single instance although this one is still ending.
  platform::release_process_guard();
#if defined(__APPLE__)
  (void)executable;
  auto started = platform::spawn_detached("/usr/bin/open", {"-n", bundle.string()});
#else
  // Linux has no `/usr/bin/open -n`: start the new bundle's executable of the same name.
  auto started = platform::spawn_detached(
      (bundle / "Contents" / "MacOS" / executable.filename()).string(), {});
#endif
  // No new instance: this one keeps running and stays the only one.
  if (!started) platform::reacquire_process_guard();
  return started;
}

}  // namespace varnel
