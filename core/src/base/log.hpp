#pragma once

#include <functional>
#include <string_view>

namespace varnel::log {

enum class Level { Error, Warn, Info };

using Sink = std::function<void(Level, std::string_view)>;

// The launcher writes its diagnostics here. Without a sink the lines are dropped; the
// launcher installs one only when asked to (see the README's note on diagnostics).
void set_sink(Sink sink);
void write(Level level, std::string_view line);
inline void error(std::string_view line) { write(Level::Error, line); }

}  // namespace varnel::log
