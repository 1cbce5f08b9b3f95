#pragma once

#include <string_view>
#include <vector>

namespace varnel::platform {

struct TrayMenuItem {
  std::string_view id;
  std::string_view label;
};

// The tray icon the shell shows: its identifier, tooltip and menu, in order.
struct TraySpec {
  std::string_view id;
  std::string_view tooltip;
  std::vector<TrayMenuItem> items;
};

// What a tray reports of its icon. Which of these a desktop delivers is its own affair (the
// Linux status-notifier tray reports none of them; the menu is the way in there).
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind;
  int button = 1;  // 1 primary, 2 middle, 3 secondary
};

}  // namespace varnel::platform
