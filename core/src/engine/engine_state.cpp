#include "engine/engine_state.hpp"

#include <signal.h>

#include <chrono>
#include <utility>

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

namespace {

// The writer of the engine held now, or null; kEngineLockBroken when the lock is broken.
Result<std::shared_ptr<EngineWriter>> current_writer(EngineState& state) {
  std::shared_ptr<EngineWriter> writer;
  const bool usable = state.with_lock([&](std::optional<EngineHandle>& engine) {
    if (engine) writer = engine->writer;
  });
  if (!usable) return fail(kEngineLockBroken);
  return writer;
}

}  // namespace

Status send_engine(EngineState& state, const nlohmann::json& message) {
  std::string line = engine_line(message);
  Status result = fail(kEngineNotRunning);
  // Queuing takes no longer than moving the line, so the lock stays short.
  const bool usable = state.with_lock([&](std::optional<EngineHandle>& engine) {
    if (engine) result = engine->writer->post(std::move(line));
  });
  if (!usable) return fail(kEngineLockBroken);
  return result;
}

void stop_engine(EngineState& state) {
  std::shared_ptr<ChildProcess> process;
  std::shared_ptr<EngineWriter> writer;
  (void)state.with_lock([&](std::optional<EngineHandle>& engine) {
    if (!engine) return;
    process = engine->process;
    writer = engine->writer;
  });
  if (!writer) return;
  (void)writer->post_and_wait(engine_line({{"cmd", "quit"}}),
                              std::chrono::steady_clock::now() + kQuitWriteLimit);
  // A handle started meanwhile by someone else stays; the one told to quit goes.
  std::optional<EngineHandle> taken;
  (void)state.with_lock([&](std::optional<EngineHandle>& engine) {
    if (engine && engine->writer == writer) taken = std::exchange(engine, std::nullopt);
  });
  if (process) process->kill();
}

void finish_engine_writes(EngineState& state, std::chrono::milliseconds limit) {
  auto writer = current_writer(state);
  if (writer && writer.value())
    (void)writer.value()->wait_until_written(std::chrono::steady_clock::now() + limit);
}

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace varnel
