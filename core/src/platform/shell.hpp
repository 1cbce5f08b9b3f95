#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// What the launcher core needs of the desktop window shell. The core talks to these
// interfaces only; the GTK backend under platform/gtk implements them.
namespace varnel::platform {

// Sends a named event with a JSON payload to every listener of the page, in call order.
// Callable from any thread.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

// Ends the launcher in an orderly way (window closed, exit clean-up run) with a status.
// Callable from any thread.
class AppExit {
 public:
  virtual ~AppExit() = default;
  virtual void exit(int status) = 0;
};

// The launcher's lifecycle operations used by the tray.
class Lifecycle : public AppExit {
 public:
  // Starts a fresh launcher with the same arguments, then ends this one with status 0.
  virtual void restart() = 0;
};

// Requests on the window `main`. Each request is posted to the main thread; a missing
// window or a failed request is ignored, so callers simply make the next request.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
  virtual void set_title(const std::string& title) = 0;
};

// The operating system's folder chooser. Blocks the calling worker thread until the user
// chooses (the path as UTF-8, invalid bytes replaced by U+FFFD) or cancels (nullopt).
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  virtual std::optional<std::string> choose_folder(const std::string& title) = 0;
};

}  // namespace varnel::platform
