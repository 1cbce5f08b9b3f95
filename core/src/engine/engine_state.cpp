/*
 * Keeps the engine handle behind one lock and sends JSON lines to the engine through it. Ordinary
 * messages and the final "quit" share send_line, which formats the message before taking the lock
 * and then runs the writer it was given. A missing engine and a broken lock come back as different
 * errors.
 */
#include "engine/engine_state.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/write_all.hpp"
#include "platform/process.hpp"

namespace varnel {

bool EngineState::with_lock(const std::function<void(std::optional<EngineHandle>&)>& work) {
  std::lock_guard lock(mutex_);
  if (broken_) return false;
  try {
    work(engine_);
  } catch (...) {
    // Set while the guard still holds the mutex, so the next caller sees the flag before it can
    // touch a half-changed handle.
    broken_ = true;
    throw;
  }
  return true;
}

// Line feeds inside strings are escaped by dump, so the one added here is the only one and marks
// the end of the message. Invalid UTF-8 is replaced, where the default handler would throw.
std::string engine_line(const nlohmann::json& message) {
  // nlohmann's objects keep their members ordered by std::string comparison, which is the
  // byte order of the UTF-8 keys.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

using LineWriter = std::function<Status(int fd, std::string_view line)>;

Status send_line(EngineState& state, const nlohmann::json& message, const LineWriter& write) {
  const std::string line = engine_line(message);
  // Stands as the answer when no engine is held; otherwise the writer's result replaces it.
  Status result = fail(kEngineNotRunning);
  const bool usable = state.with_lock([&](std::optional<EngineHandle>& engine) {
    if (engine) result = write(engine->input.get(), line);
  });
  if (!usable) return fail(kEngineLockBroken);
  return result;
}

}  // namespace

Status send_engine(EngineState& state, const nlohmann::json& message) {
  return send_line(state, message,
                   [](int fd, std::string_view line) { return write_all(fd, line); });
}

void stop_engine(EngineState& state) {
  const auto deadline = std::chrono::steady_clock::now() + kQuitWriteLimit;
  (void)send_line(state, {{"cmd", "quit"}}, [deadline](int fd, std::string_view line) {
    return write_all_before(fd, line, deadline);
  });
  state.with_lock([](std::optional<EngineHandle>& engine) {
    if (!engine) return;
    auto taken = std::move(engine);
    // Moving from an optional leaves it engaged with a moved-from handle, so this reset is what
    // makes later sends see no engine.
    engine.reset();
    taken->process->kill();
  });
}

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace varnel
