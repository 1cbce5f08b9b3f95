#pragma once

#include <string_view>

#include "platform/window.hpp"

namespace varnel {

// The launcher's only window. Operations look it up by this label.
inline constexpr std::string_view kMainWindowLabel = "main";

inline constexpr platform::WindowConfig kMainWindow{
    .label = kMainWindowLabel,
    .page = "index.html",
    .title = "VARNEL 런처",
    .width = 420,
    .height = 640,
    .resizable = false,
    .maximizable = false,
    .minimizable = true,
    .closable = true,
    .decorated = true,
    .visible = true,
    .focused = true,
};

}  // namespace varnel
