#include "engine/engine_writer.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/write_all.hpp"
#include "engine/engine_texts.hpp"

namespace varnel {

// Shared by the owner and the writing thread, which may outlive the owner while it finishes
// a line for a slow engine.
struct EngineWriter::Queue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  // Bytes of the lines that wait plus the one being written.
  std::size_t queued_bytes = 0;
  std::size_t limit = 0;
  std::uint64_t posted = 0;
  std::uint64_t finished = 0;  // written or dropped after a failure
  std::optional<std::string> failure;
  bool ended = false;
  bool closing = false;

  // The refusal for a line of `size` bytes, if any. Called with the mutex held.
  std::optional<std::string> refusal(std::size_t size) const {
    if (failure) return failure;
    if (ended) return std::string(kEngineNotRunning);
    if (queued_bytes > 0 && queued_bytes + size > limit) return std::string(kEngineNotTakingInput);
    return std::nullopt;
  }

  std::uint64_t push(std::string line) {
    queued_bytes += line.size();
    lines.push_back(std::move(line));
    changed.notify_all();
    return ++posted;
  }
};

EngineWriter::EngineWriter(platform::UniqueFd input, std::size_t queue_limit)
    : queue_(std::make_shared<Queue>()) {
  queue_->limit = queue_limit;
  std::thread(write_lines, queue_, std::move(input)).detach();
}

EngineWriter::~EngineWriter() {
  std::lock_guard lock(queue_->mutex);
  queue_->closing = true;
  queue_->changed.notify_all();
}

Status EngineWriter::post(std::string line) {
  std::lock_guard lock(queue_->mutex);
  if (auto refused = queue_->refusal(line.size())) return fail(*refused);
  queue_->push(std::move(line));
  return ok_status();
}

Status EngineWriter::post_and_wait(std::string line,
                                   std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(queue_->mutex);
  const std::size_t size = line.size();
  const bool room = queue_->changed.wait_until(lock, deadline, [&] {
    const auto refused = queue_->refusal(size);
    return !refused || *refused != kEngineNotTakingInput;
  });
  if (!room) return fail(std::string(kEngineNotTakingInput));
  if (auto refused = queue_->refusal(size)) return fail(*refused);
  const std::uint64_t number = queue_->push(std::move(line));
  const bool done = queue_->changed.wait_until(
      lock, deadline, [&] { return queue_->finished >= number || queue_->failure; });
  if (queue_->failure) return fail(*queue_->failure);
  if (!done) return fail(std::string(kEngineNotTakingInput));
  return ok_status();
}

bool EngineWriter::wait_until_written(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(queue_->mutex);
  return queue_->changed.wait_until(lock, deadline,
                                    [&] { return queue_->finished == queue_->posted; });
}

void EngineWriter::engine_ended() {
  std::lock_guard lock(queue_->mutex);
  queue_->ended = true;
}

void EngineWriter::write_lines(const std::shared_ptr<Queue>& queue, platform::UniqueFd input) {
  std::unique_lock lock(queue->mutex);
  for (;;) {
    queue->changed.wait(lock, [&] { return queue->closing || !queue->lines.empty(); });
    if (queue->lines.empty()) break;  // closing, and nothing left to write
    const std::string line = std::move(queue->lines.front());
    queue->lines.pop_front();
    lock.unlock();
    const Status written = write_all(input.get(), line);
    lock.lock();
    queue->queued_bytes -= line.size();
    ++queue->finished;
    if (!written) {
      // The engine's input is gone for good: what still waits can never be written.
      queue->failure = written.error();
      queue->finished += queue->lines.size();
      queue->lines.clear();
      queue->queued_bytes = 0;
      queue->changed.notify_all();
      break;
    }
    queue->changed.notify_all();
  }
}

}  // namespace varnel
