#include "engine/spawn_engine.hpp"

#include <thread>

#include "base/log.hpp"
#include "engine/engine_texts.hpp"
#include "platform/process.hpp"

namespace varnel {

Result<std::filesystem::path> locate_engine(const Result<std::filesystem::path>& launcher) {
  if (!launcher) return fail(launcher.error());
  return launcher.value().parent_path() / kEngineExecutableName;
}

bool spawn_engine(EngineState& state, const Result<std::filesystem::path>& engine_path,
                  const EngineOutputTargets& targets) {
  if (!engine_path) {
    log::error(kEngineLocationUnknown + engine_path.error());
    return false;
  }
  auto child = platform::spawn_piped(engine_path.value(), {"--headless"});
  if (!child) {
    log::error(kEngineStartFailed + child.error());
    return false;
  }
  log::info("engine started: " + engine_path.value().string() + " --headless, pid " +
            std::to_string(child.value().pid));
  auto process = std::make_shared<ChildProcess>(child.value().pid);
  EngineHandle handle{process, std::move(child.value().input)};
  // If the lock is broken the new handle is dropped right here and the engine sees its
  // input close; the reader still relays whatever it prints until it ends.
  (void)state.with_lock([&](std::optional<EngineHandle>& engine) { engine = std::move(handle); });

  std::thread(read_engine_output, std::move(child.value().output), std::move(child.value().errors),
              std::move(process), targets)
      .detach();
  return true;
}

}  // namespace varnel
