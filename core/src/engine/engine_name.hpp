#pragma once

namespace varnel {

// The engine executable's file name, beside the launcher's own executable. The spawner looks
// it up by this name and the output reader names it in its diagnostic lines.
inline constexpr const char* kEngineExecutableName = "kestrove-desk";

}  // namespace varnel
