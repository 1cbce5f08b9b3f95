#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace varnel {

// How many bytes of lines may wait for an engine that reads slower than it is sent to. A
// line that finds nothing waiting is always taken, whatever its size.
inline constexpr std::size_t kEngineInputQueueLimit = 1024 * 1024;

// The engine's standard input, written by a thread of its own. Callers only queue lines, so
// an engine that stops reading holds that thread and nobody else: a line that does not fit
// in the queue is refused at once instead of waiting for room. Lines are written whole and
// in the order they were queued.
class EngineWriter {
 public:
  EngineWriter(platform::UniqueFd input, std::size_t queue_limit);
  // Takes no more lines; the thread writes what waits, then closes the engine's input (which
  // the engine reads as end of input). It ends on its own, also when the engine is killed.
  ~EngineWriter();
  EngineWriter(const EngineWriter&) = delete;
  EngineWriter& operator=(const EngineWriter&) = delete;

  // Queues one line without waiting. Fails with kEngineNotTakingInput when it does not fit,
  // with the system's text once a write has failed, and with kEngineNotRunning once the
  // engine has ended.
  Status post(std::string line);

  // Queues one line, waiting until `deadline` for room, then until it has been written.
  Status post_and_wait(std::string line, std::chrono::steady_clock::time_point deadline);

  // Waits until every queued line has been written or failed, at most until `deadline`.
  // True when nothing is left to write.
  bool wait_until_written(std::chrono::steady_clock::time_point deadline);

  // Tells the writer that the engine has ended: later lines are refused as not running.
  void engine_ended();

 private:
  struct Queue;
  static void write_lines(const std::shared_ptr<Queue>& queue, platform::UniqueFd input);

  std::shared_ptr<Queue> queue_;
};

}  // namespace varnel
