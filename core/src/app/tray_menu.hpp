#pragma once

#include <string_view>

#include "engine/engine_state.hpp"
#include "platform/shell.hpp"
#include "platform/tray.hpp"

namespace varnel {

// The tray icon and its menu. The labels are fixed Korean texts whatever the page's language.
inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kTrayTooltip = "VARNEL \u2014 백그라운드 실행 중";
inline const platform::TraySpec kLauncherTray{
    .id = kTrayIconId,
    .tooltip = kTrayTooltip,
    .items = {{"show", "런처 열기"}, {"restart", "다시 시작"}, {"quit", "종료"}},
};

// Acts on the tray menu item `id`. `engine` is null when no EngineState is registered; the
// "quit" message is then skipped. Quit and restart never wait for the engine.
void on_tray_menu_item(std::string_view id, EngineState* engine, platform::WindowControl& window,
                       platform::Lifecycle& lifecycle);

// A double click with any button brings the window back; every other icon event is ignored.
void on_tray_icon_event(const platform::TrayIconEvent& event, platform::WindowControl& window);

}  // namespace varnel
