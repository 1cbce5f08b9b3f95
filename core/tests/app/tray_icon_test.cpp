/*
 * Checks how tray icon events become window requests: a double click shows and then focuses the
 * window whichever button made it, while a single click or the pointer entering, moving or leaving
 * asks nothing of it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tray_menu.hpp"
#include "recording_shell.hpp"

namespace varnel {
namespace {

using Calls = std::vector<std::string>;

TEST(TrayIcon, OnlyADoubleClickWithAnyButtonShowsTheWindow) {
  testing::RecordingWindow window;
  for (int button : {1, 2, 3}) {
    on_tray_icon_event({platform::TrayIconEventKind::DoubleClick, button}, window);
  }
  EXPECT_EQ(window.calls, (Calls{"show", "focus", "show", "focus", "show", "focus"}));

  // A second window, because the first already holds six entries and this half expects none.
  testing::RecordingWindow quiet;
  for (auto kind : {platform::TrayIconEventKind::Click, platform::TrayIconEventKind::Enter,
                    platform::TrayIconEventKind::Move, platform::TrayIconEventKind::Leave}) {
    on_tray_icon_event({kind, 1}, quiet);
    on_tray_icon_event({kind, 3}, quiet);
  }
  EXPECT_TRUE(quiet.calls.empty());
}

}  // namespace
}  // namespace varnel
