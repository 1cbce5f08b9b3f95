#pragma once

#include "platform/shell.hpp"
#include "platform/window.hpp"

namespace varnel {

// Closing the window only hides it, so the page keeps its state and the launcher keeps
// running in the tray; every other event is left to the shell.
platform::WindowEventOutcome on_window_event(platform::WindowEvent event,
                                             platform::WindowControl& window);

// A second launch handed over: bring the window back to the user. Its arguments and working
// directory are not used.
void on_second_launch(platform::WindowControl& window);

}  // namespace varnel
