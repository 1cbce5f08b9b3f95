/*
 * Turns a close request into a hide that the shell must not follow with a real close, and undoes
 * that hide on a second launch.
 */
#include "app/window_events.hpp"

namespace varnel {

platform::WindowEventOutcome on_window_event(platform::WindowEvent event,
                                             platform::WindowControl& window) {
  if (event != platform::WindowEvent::CloseRequested) return platform::WindowEventOutcome::Proceed;
  window.hide();
  return platform::WindowEventOutcome::Prevent;
}

void on_second_launch(platform::WindowControl& window) {
  window.show();
  window.unminimize();
  window.focus();
}

}  // namespace varnel
