#pragma once

#include <string_view>

namespace varnel::platform {

// How the shell builds a window. The launcher's one window is described in the app layer.
struct WindowConfig {
  std::string_view label;
  std::string_view page;  // the document loaded first, relative to the page origin
  std::string_view title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
};

enum class WindowEvent { CloseRequested, Focused, Unfocused };

// What the shell does with the event's default action.
enum class WindowEventOutcome { Proceed, Prevent };

}  // namespace varnel::platform
