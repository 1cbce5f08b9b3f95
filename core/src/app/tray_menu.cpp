/*
 * Builds the tray menu for a language and turns clicks on the menu and the icon into window and
 * lifecycle calls. A language is a column index shared by all the tray text tables, so it is
 * brought into range before any table is read.
 */
#include "app/tray_menu.hpp"

#include <algorithm>
#include <string>

namespace varnel {
namespace {

void tell_engine_to_quit(EngineState* engine) {
  // Whatever happens (no engine, broken lock, closed pipe), quitting goes ahead.
  if (engine != nullptr) (void)send_engine(*engine, {{"cmd", "quit"}});
}

}  // namespace

platform::TraySpec tray_spec(std::size_t language) {
  if (language >= texts::kTrayLanguages.size()) language = texts::kTrayDefaultLanguage;
  platform::TraySpec spec{
      .id = kTrayIconId, .tooltip = texts::kTrayTooltipTexts[language], .items = {}};
  for (const auto& item : texts::kTrayItemTexts)
    spec.items.push_back({item.id, item.label[language]});
  return spec;
}

std::optional<std::size_t> tray_language(std::string_view code) {
  std::string folded(code);
  // Folds only ASCII letters, independent of the locale: "KO" becomes "ko". The table's codes are
  // not folded, so they have to be lower case to be found.
  std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const auto& codes = texts::kTrayLanguages;
  const auto found = std::find(codes.begin(), codes.end(), folded);
  if (found == codes.end()) return std::nullopt;
  return static_cast<std::size_t>(found - codes.begin());
}

TrayTexts::TrayTexts(std::optional<std::string> previous) : has_previous_(previous.has_value()) {
  if (!previous) return;
  for (std::size_t language = 0; language < go_back_.size(); ++language) {
    std::string label(texts::kTrayGoBackTexts[language]);
    // Only the first "{}" is replaced by the previous release's version; a label without one stays
    // as it is.
    if (const auto at = label.find("{}"); at != std::string::npos) label.replace(at, 2, *previous);
    go_back_[language] = std::move(label);
  }
}

platform::TraySpec TrayTexts::spec(std::size_t language) const {
  // tray_spec corrects only its own copy of the index, and go_back_ is indexed below, so the range
  // check is needed here as well.
  if (language >= texts::kTrayLanguages.size()) language = texts::kTrayDefaultLanguage;
  platform::TraySpec spec = tray_spec(language);
  if (has_previous_ && !spec.items.empty()) {
    // Inserting before the last item puts the entry above "quit" only while "quit" ends the item
    // table. The emptiness check matters because end() - 1 is invalid on an empty list.
    spec.items.insert(spec.items.end() - 1, {kGoBackItemId, go_back_[language]});
  }
  return spec;
}

void on_tray_menu_item(std::string_view id, EngineState* engine, platform::WindowControl& window,
                       platform::Lifecycle& lifecycle) {
  // Other ids do nothing here, kGoBackItemId among them; the launcher's tray callback handles that
  // one before calling this.
  if (id == "show") {
    window.show();
    window.focus();
  } else if (id == "restart") {
    // The engine is told first, since restart and exit begin the end of this process.
    tell_engine_to_quit(engine);
    lifecycle.restart();
  } else if (id == "quit") {
    quit_launcher(engine, lifecycle);
  }
}

void quit_launcher(EngineState* engine, platform::Lifecycle& lifecycle) {
  tell_engine_to_quit(engine);
  lifecycle.exit(0);
}

void on_tray_icon_event(const platform::TrayIconEvent& event, platform::WindowControl& window) {
  if (event.kind != platform::TrayIconEventKind::DoubleClick) return;
  window.show();
  window.focus();
}

}  // namespace varnel
