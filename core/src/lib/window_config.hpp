#pragma once

#include <string_view>

namespace varnel {

// The launcher's only window. Operations look it up by this label.
inline constexpr std::string_view kMainWindowLabel = "main";

struct WindowConfig {
  std::string_view label = kMainWindowLabel;
  std::string_view page = "index.html";
  std::string_view title = "VARNEL 런처";
  int width = 420;  // inner size, logical pixels
  int height = 640;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
};

inline constexpr WindowConfig kMainWindow{};

}  // namespace varnel
