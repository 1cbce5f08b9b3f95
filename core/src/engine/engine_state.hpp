#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "engine/child_process.hpp"
#include "engine/engine_texts.hpp"
#include "engine/engine_writer.hpp"

namespace varnel {

// What the launcher holds of a started engine. Dropping it closes the engine's input once the
// lines already queued are written, which the engine sees as end of input; the process itself
// is only ever killed by stop_engine.
struct EngineHandle {
  std::shared_ptr<ChildProcess> process;
  std::shared_ptr<EngineWriter> writer;
};

// The one engine record of the launcher: an optional handle behind one lock. It holds no
// session data. If code fails while holding the lock, the lock is marked broken for good
// and every later use takes the "engine lock" path.
class EngineState {
 public:
  // Runs `work` with the lock held. Returns false without running it when the lock is broken.
  // An exception escaping `work` breaks the lock and is passed on.
  bool with_lock(const std::function<void(std::optional<EngineHandle>&)>& work);

 private:
  std::mutex mutex_;
  bool broken_ = false;
  std::optional<EngineHandle> engine_;
};

// The only write path to the engine: one compact JSON line, queued whole under the lock for
// the engine's writer. It never waits for the engine; see EngineWriter::post for its errors.
Status send_engine(EngineState& state, const nlohmann::json& message);

// The message as it goes on the wire: compact JSON, keys in byte order, one line feed.
std::string engine_line(const nlohmann::json& message);

inline constexpr std::chrono::milliseconds kQuitWriteLimit{500};

// Before an update: tells the engine to quit, then kills it at once and empties the state.
// The "quit" waits at most kQuitWriteLimit to be written, so an engine that stopped reading
// cannot keep the kill from happening. The lock is not held while it waits.
void stop_engine(EngineState& state);

// As the launcher ends: waits at most `limit` for the lines already sent (a "quit" from the
// tray, say) to reach the engine's input.
void finish_engine_writes(EngineState& state, std::chrono::milliseconds limit);

// Ignores SIGPIPE for the whole process, so writing to an engine that has gone is an error
// value, never the end of the launcher. Called once at start-up (and by tests).
void ignore_broken_pipe_signal();

}  // namespace varnel
