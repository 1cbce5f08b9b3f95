#pragma once

#include <functional>
#include <memory>

#include "engine/child_process.hpp"
#include "platform/shell.hpp"
#include "platform/unique_fd.hpp"

namespace varnel {

// Where the engine's output goes: relayed events to the page, "kill" to the orderly exit.
struct EngineOutputTargets {
  std::shared_ptr<platform::EventEmitter> events;
  std::shared_ptr<platform::AppExit> exit;
  // Called once when the engine's streams have closed and the process has been reaped.
  std::function<void()> on_finished;
};

// Reads the engine's standard output line by line and acts on each line in order; drains
// and discards its standard error so a chatty engine never blocks on a full pipe. Returns
// when both streams have closed and the engine has ended.
void read_engine_output(platform::UniqueFd output, platform::UniqueFd errors,
                        std::shared_ptr<ChildProcess> process, const EngineOutputTargets& targets);

}  // namespace varnel
