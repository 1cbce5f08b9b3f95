/*
 * Checks what the launcher does with window events and a second launch. A close request is
 * prevented and turned into hide, so the window lives on and can be shown again, while focus
 * changes go ahead and ask nothing of it.
 */
#include "app/window_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_shell.hpp"

namespace varnel {
namespace {

using Calls = std::vector<std::string>;

TEST(WindowEvents, ClosingHidesInsteadOfClosing) {
  testing::RecordingWindow window;
  EXPECT_EQ(on_window_event(platform::WindowEvent::CloseRequested, window),
            platform::WindowEventOutcome::Prevent);
  EXPECT_EQ(window.calls, Calls{"hide"});

  testing::RecordingWindow other;
  for (auto event : {platform::WindowEvent::Focused, platform::WindowEvent::Unfocused}) {
    EXPECT_EQ(on_window_event(event, other), platform::WindowEventOutcome::Proceed);
  }
  EXPECT_TRUE(other.calls.empty());
}

TEST(WindowEvents, ASecondLaunchShowsUnminimisesAndFocusesInThatOrder) {
  testing::RecordingWindow window;
  on_second_launch(window);
  // The whole list is compared, so a changed order fails just as a missing request does.
  EXPECT_EQ(window.calls, (Calls{"show", "unminimize", "focus"}));
}

}  // namespace
}  // namespace varnel
