#pragma once

#include <array>
#include <string_view>

#include "engine/engine_state.hpp"
#include "platform/shell.hpp"

namespace varnel {

struct TrayMenuItem {
  std::string_view id;
  std::string_view label;
};

// The tray icon and its menu. The labels are fixed Korean texts whatever the page's language.
inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kTrayTooltip = "VARNEL \u2014 백그라운드 실행 중";
inline constexpr std::array<TrayMenuItem, 3> kTrayMenuItems{{
    {"show", "런처 열기"},
    {"restart", "다시 시작"},
    {"quit", "종료"},
}};

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind;
  int button = 1;  // 1 primary, 2 middle, 3 secondary
};

// Acts on the tray menu item `id`. `engine` is null when no EngineState is registered; the
// "quit" message is then skipped. Quit and restart never wait for the engine.
void on_tray_menu_item(std::string_view id, EngineState* engine, platform::WindowControl& window,
                       platform::Lifecycle& lifecycle);

// A double click with any button brings the window back; every other icon event is ignored.
void on_tray_icon_event(const TrayIconEvent& event, platform::WindowControl& window);

}  // namespace varnel
