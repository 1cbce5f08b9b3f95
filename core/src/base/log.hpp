#pragma once

#include <functional>
#include <string_view>

namespace varnel::log {

enum class Level { Error, Warn, Info };

using Sink = std::function<void(Level, std::string_view)>;

// The launcher writes its diagnostics here. Without a sink the lines are dropped; the launcher
// installs the log file's at start (base/log_file.hpp). Lines never carry a secret (a token,
// a code, a password, a PKCE verifier): failures are logged by kind.
void set_sink(Sink sink);
void write(Level level, std::string_view line);
inline void error(std::string_view line) { write(Level::Error, line); }
inline void warn(std::string_view line) { write(Level::Warn, line); }
inline void info(std::string_view line) { write(Level::Info, line); }

}  // namespace varnel::log
