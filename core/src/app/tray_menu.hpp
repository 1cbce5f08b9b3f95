#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/tray_texts.hpp"
#include "engine/engine_state.hpp"
#include "platform/shell.hpp"
#include "platform/tray.hpp"

namespace varnel {

// The tray icon and its menu, in one of the page's languages (a column of texts::kTray*).
inline constexpr std::string_view kTrayIconId = "main";
platform::TraySpec tray_spec(std::size_t language);

// The column of the tray texts for one of the page's language codes, in any letter case;
// none for a code the page does not speak.
std::optional<std::size_t> tray_language(std::string_view code);

// The tray as it starts: in Korean, until the page names its language.
inline const platform::TraySpec kLauncherTray = tray_spec(texts::kTrayDefaultLanguage);

// The way back to the kept previous release, shown while there is one, before "quit".
inline constexpr std::string_view kGoBackItemId = "go-back";

// The tray's menu in each language, with the way back to `previous` while one is kept. A spec
// refers to labels held here, so it stays good while this lives.
class TrayTexts {
 public:
  explicit TrayTexts(std::optional<std::string> previous);
  platform::TraySpec spec(std::size_t language) const;

 private:
  bool has_previous_;
  std::array<std::string, texts::kTrayLanguages.size()> go_back_;
};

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
