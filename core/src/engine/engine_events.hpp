#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"

namespace varnel {

// What one line of the engine's output asks of the launcher.
struct EngineLineAction {
  enum class Kind { Relay, Exit } kind;
  std::string event;       // for Relay: the page event's name
  nlohmann::json payload;  // for Relay: the engine's whole object
};

// How deep arrays and objects may nest in one engine line. The payload is written out again
// for the page by a writer that recurses once per level, on the reader's thread.
inline constexpr std::size_t kMaxEngineLineDepth = kMaxOutsideJsonDepth;

// Decodes one line the engine printed. Lines that are not valid UTF-8, not exactly one JSON
// object once trimmed (a byte order mark is not white space), nested deeper than
// kMaxEngineLineDepth, without a text `evt`, or with an `evt` the launcher does not know
// give nothing: the engine's output is never trusted to be well formed.
std::optional<EngineLineAction> interpret_engine_line(std::string_view line);

// The page event for an engine `evt`, or nullopt when it is not relayed.
std::optional<std::string_view> page_event_for(std::string_view evt);

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace varnel
