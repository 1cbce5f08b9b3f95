#include "app/tray_menu.hpp"

#include "update/update_texts.hpp"

namespace varnel {
namespace {

void tell_engine_to_quit(EngineState* engine) {
  // Whatever happens (no engine, broken lock, closed pipe), quitting goes ahead.
  if (engine != nullptr) (void)send_engine(*engine, {{"cmd", "quit"}});
}

}  // namespace

std::string go_back_label(const std::string& previous_version) {
  std::string label = kGoBackLabel;
  if (const auto at = label.find("{}"); at != std::string::npos) {
    label.replace(at, 2, previous_version);
  }
  return label;
}

void on_tray_menu_item(std::string_view id, EngineState* engine, platform::WindowControl& window,
                       platform::Lifecycle& lifecycle) {
  if (id == "show") {
    window.show();
    window.focus();
  } else if (id == "restart") {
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
