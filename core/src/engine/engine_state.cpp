#include "engine/engine_state.hpp"

#include <fcntl.h>
#include <poll.h>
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

// Writes as much as fits in the pipe before `deadline`. The pipe is made non-blocking for the
// time of the write, so an engine that stopped reading cannot hold the caller past it; a
// line shorter than the pipe's atomic size is then written whole or not at all.
Status write_all_before(int fd, std::string_view bytes,
                        std::chrono::steady_clock::time_point deadline) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return fail(platform::os_error_text(errno));
  Status result = ok_status();
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      result = fail(platform::os_error_text(errno));
      break;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result = fail(platform::os_error_text(ETIMEDOUT));
      break;
    }
    pollfd room{fd, POLLOUT, 0};
    (void)::poll(&room, 1, static_cast<int>(left.count()));
  }
  (void)::fcntl(fd, F_SETFL, flags);
  return result;
}

using LineWriter = std::function<Status(int fd, std::string_view line)>;

Status send_line(EngineState& state, const nlohmann::json& message, const LineWriter& write) {
  const std::string line = engine_line(message);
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
    engine.reset();
    taken->process->kill();
  });
}

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace varnel
