#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

namespace varnel::testing {

// Looks at the launcher's window the way a window manager would, on a display of its own.
class X11Windows {
 public:
  explicit X11Windows(const std::string& display);
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  bool connected() const { return display_ != nullptr; }
  // The top-level window of process `pid` with the title `title`, if there is one.
  std::optional<unsigned long> find(pid_t pid, const std::string& title);
  bool is_viewable(unsigned long window);
  struct Size {
    int width;
    int height;
  };
  Size size(unsigned long window);
  // Asks the window to close, as the close button of a window manager does.
  void request_close(unsigned long window);
  // The smallest and largest size the window tells the window manager it accepts; equal
  // when the window cannot be resized.
  struct SizeHints {
    Size min;
    Size max;
  };
  std::optional<SizeHints> size_hints(unsigned long window);
  // WM_CLASS: the instance and the class name, as the window manager groups windows by.
  std::pair<std::string, std::string> wm_class(unsigned long window);
  // The window's icon image of the given size from _NET_WM_ICON, as RGBA bytes (straight
  // alpha); empty when the window has none of that size.
  std::string icon_rgba(unsigned long window, int size);

 private:
  void* display_ = nullptr;
};

}  // namespace varnel::testing
