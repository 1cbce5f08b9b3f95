// One line of the engine's output, decoded and, when it is relayed, encoded as the page event
// the launcher would run in its page.
#include "app/page_channel.hpp"
#include "base/utf8.hpp"
#include "check.hpp"
#include "engine/engine_events.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace varnel;
  const std::string_view line = fuzz::as_text(data, size);
  const auto action = interpret_engine_line(line);
  if (!action) return 0;
  fuzz::require(utf8::is_valid(line), "only valid UTF-8 lines are acted on");
  // A byte-order mark is not white space: such a line is not one JSON value.
  fuzz::require(!line.starts_with("\xEF\xBB\xBF"), "a line starting with U+FEFF is dropped");
  if (action->kind == EngineLineAction::Kind::Relay) {
    const std::string script = emit_script(action->event, action->payload);
    fuzz::require(utf8::is_valid(script), "the page event script is valid UTF-8");
  }
  return 0;
}
