#pragma once

#include <string>

// Small native dialogs of a launch that has no window of its own (yet). Each backend defines
// them; `app_id` names the application to the desktop as make_desktop's does. Without a
// display they return at once: what they say is on standard error and in the log already.
namespace varnel::platform {

struct WaitQuestion {
  std::string title;
  std::string message;
  std::string wait_label;
  std::string quit_label;
};

// Asks whether to go on waiting for a running launcher that does not answer: true for the
// wait button (and when no dialog can be shown), false for quit or a closed dialog.
bool ask_to_wait(const std::string& app_id, const WaitQuestion& question);

// Says that the launch cannot go on, until the user closes the dialog.
void show_launch_failure(const std::string& app_id, const std::string& title,
                         const std::string& message);

}  // namespace varnel::platform
