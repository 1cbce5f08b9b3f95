/*
 * Holds one process-wide sink behind a mutex, which both replacing it and writing to it take.
 */
#include "base/log.hpp"

#include <mutex>

namespace varnel::log {
namespace {
std::mutex sink_mutex;
Sink& current_sink() {
  static Sink sink;
  return sink;
}
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  current_sink() = std::move(sink);
}

// The sink runs with the mutex held, so it must not log through here itself.
void write(Level level, std::string_view line) {
  std::lock_guard lock(sink_mutex);
  if (current_sink()) current_sink()(level, line);
}

}  // namespace varnel::log
