#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "engine/engine_state.hpp"
#include "engine/output_reader.hpp"

namespace varnel {

inline constexpr const char* kEngineExecutableName = "kestrove-desk";

// The engine executable: kestrove-desk in the folder of the launcher's executable.
Result<std::filesystem::path> locate_engine(const Result<std::filesystem::path>& launcher);

// Starts the engine headless with piped streams, puts its handle in the state (releasing
// any handle held before) and starts a detached reader of its output. Failures are only
// logged: the launcher keeps running without an engine. True when the engine was started.
bool spawn_engine(EngineState& state, const Result<std::filesystem::path>& engine_path,
                  const EngineOutputTargets& targets);

}  // namespace varnel
