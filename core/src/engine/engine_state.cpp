#include "engine/engine_state.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/write_all.hpp"
#include "platform/process.hpp"

namespace varnel {

bool EngineState::with_lock(const std::function<void(std::optional<EngineHandle>&)>& work) {
  std::lock_guard lock(mutex_);
  if (broken_) return false;
  try {
    work(engine_);
  } catch (...) {
    broken_ = true;
    throw;
  }
  return true;
}

std::string engine_line(const nlohmann::json& message) {
  // nlohmann's objects keep their members ordered by std::string comparison, which is the
  // byte order of the UTF-8 keys.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Status send_engine(EngineState& state, const nlohmann::json& message) {
  const std::string line = engine_line(message);
  Status result = fail(kEngineNotRunning);
  const bool usable = state.with_lock([&](std::optional<EngineHandle>& engine) {
    if (engine) result = write_all(engine->input.get(), line);
  });
  if (!usable) return fail(kEngineLockBroken);
  return result;
}

void stop_engine(EngineState& state) {
  (void)send_engine(state, {{"cmd", "quit"}});
  state.with_lock([](std::optional<EngineHandle>& engine) {
    if (!engine) return;
    auto taken = std::move(engine);
    engine.reset();
    taken->process->kill();
  });
}

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace varnel
