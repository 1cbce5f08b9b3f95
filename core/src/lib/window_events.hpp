#pragma once

#include "platform/shell.hpp"

namespace varnel {

enum class WindowEvent { CloseRequested, Focused, Unfocused, Moved, Resized, ScaleChanged };

// What the shell does with the event's default action.
enum class WindowEventOutcome { Proceed, Prevent };

// Closing the window only hides it, so the page keeps its state and the launcher keeps
// running in the tray; every other event is left to the shell.
WindowEventOutcome on_window_event(WindowEvent event, platform::WindowControl& window);

// A second launch handed over: bring the window back to the user. Its arguments and working
// directory are not used.
void on_second_launch(platform::WindowControl& window);

}  // namespace varnel
