#pragma once

namespace varnel {

// The launcher's process entry: start-up, event loop, orderly end. Returns the exit status
// when the launcher ends normally.
//
// Options of its own (everything else is kept for a restart and otherwise ignored):
//   --automation   let a WebDriver session drive the window (tests only)
int run(int argc, char** argv);

}  // namespace varnel
