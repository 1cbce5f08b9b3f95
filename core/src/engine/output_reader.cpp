/*
 * Pumps the engine's two output streams until both close, then reaps the process. Standard output
 * goes through the framer, which hands lines to act_on_line to be relayed or to ask for an exit;
 * standard error is read and dropped. The closing steps run in a fixed order: the leftover line,
 * the wait, the log entry, then on_finished.
 */
#include "engine/output_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "base/log.hpp"
#include "engine/engine_events.hpp"
#include "engine/engine_name.hpp"
#include "engine/line_framer.hpp"
#include "platform/process.hpp"

namespace varnel {
namespace {

void act_on_line(std::string_view line, const EngineOutputTargets& targets) {
  auto action = interpret_engine_line(line);
  if (!action) return;
  if (action->kind == EngineLineAction::Kind::Exit) {
    // An exit target that is null turns "kill" into a no-op, and reading goes on.
    if (targets.exit) targets.exit->exit(0);
    return;
  }
  if (!targets.events) return;
  try {
    targets.events->emit(action->event, action->payload);
  } catch (...) {
    // A failed emission loses this one event; the reader goes on with the next line.
  }
}

}  // namespace

void read_engine_output(platform::UniqueFd output, platform::UniqueFd errors,
                        std::shared_ptr<ChildProcess> process, const EngineOutputTargets& targets) {
  LineFramer framer;
  std::array<char, 64 * 1024> buffer;
  const auto on_line = [&](std::string_view line) { act_on_line(line, targets); };

  while (output || errors) {
    // Built anew on each pass, since a stream may have been reset in the pass before.
    std::array<pollfd, 2> watched{{{output.get(), POLLIN, 0}, {errors.get(), POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      platform::UniqueFd& stream = i == 0 ? output : errors;
      // Compares with 0 and not with POLLIN, because a closed pipe can report POLLHUP alone; the
      // read below then returns 0 and the stream is closed.
      if (!stream || watched[i].revents == 0) continue;
      ssize_t got = ::read(stream.get(), buffer.data(), buffer.size());
      // An interrupted read leaves the stream open, and the next poll reports it again.
      if (got < 0 && errno == EINTR) continue;
      // End of stream and a read error are treated alike: this stream closes while the other goes
      // on.
      if (got <= 0) {
        stream.reset();
        continue;
      }
      if (i == 0)
        framer.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), on_line);
    }
  }
  // Comes before the wait, so a last event without a line feed is acted on even if the process is
  // slow to end.
  framer.finish(on_line);
  if (process) {
    const int status = process->wait();
    log::info(platform::exited_cleanly(status)
                  ? std::string("engine ended with exit status 0")
                  : "engine ended: " + platform::exit_description(kEngineExecutableName, status));
  }
  if (targets.on_finished) targets.on_finished();
}

}  // namespace varnel
