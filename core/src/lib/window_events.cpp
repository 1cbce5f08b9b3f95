/*
 * Hides the window on a close request and brings it back on a second launch.
 */
#include "lib/window_events.hpp"

namespace varnel {

WindowEventOutcome on_window_event(WindowEvent event, platform::WindowControl& window) {
  if (event != WindowEvent::CloseRequested) return WindowEventOutcome::Proceed;
  window.hide();
  return WindowEventOutcome::Prevent;
}

void on_second_launch(platform::WindowControl& window) {
  window.show();
  window.unminimize();
  // Last, so focus goes to a window already shown.
  window.focus();
}

}  // namespace varnel
