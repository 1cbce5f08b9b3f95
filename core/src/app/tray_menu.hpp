#pragma once

#include <string>
#include <string_view>

#include "app/app_texts.hpp"
#include "engine/engine_state.hpp"
#include "platform/shell.hpp"
#include "platform/tray.hpp"

namespace varnel {

// The tray icon and its menu. The labels are fixed Korean texts whatever the page's language.
inline constexpr std::string_view kTrayIconId = "main";
inline const platform::TraySpec kLauncherTray{
    .id = kTrayIconId,
    .tooltip = texts::kTrayTooltip,
    .items = {{"show", texts::kTrayShow},
              {"restart", texts::kTrayRestart},
              {"quit", texts::kTrayQuit}},
};

// The way back to the kept previous release, shown while there is one, before "quit".
inline constexpr std::string_view kGoBackItemId = "go-back";
std::string go_back_label(const std::string& previous_version);

// Acts on the tray menu item `id`. `engine` is null when no EngineState is registered; the
// "quit" message is then skipped. Quit and restart never wait for the engine.
void on_tray_menu_item(std::string_view id, EngineState* engine, platform::WindowControl& window,
                       platform::Lifecycle& lifecycle);

// Ends the launcher the way the tray's "quit" does: the engine is told to quit (when
// `engine` is set), then the launcher exits with status 0 through its exit clean-up. The
// ending signals take this path too.
void quit_launcher(EngineState* engine, platform::Lifecycle& lifecycle);

// A double click with any button brings the window back; every other icon event is ignored.
void on_tray_icon_event(const platform::TrayIconEvent& event, platform::WindowControl& window);

}  // namespace varnel
