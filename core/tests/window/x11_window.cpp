/*
 * Inspects windows through a separate Xlib connection. find() turns a process id and title into a
 * window id, and the other methods take that id and query the server afresh each time. Since a
 * window can vanish between two calls, X errors are swallowed and each query reports failure
 * through its result: nothing, false, zero sizes or empty strings. Properties are read by one
 * shared helper that copies Xlib's buffer into a string.
 */
#include "x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace varnel::testing {
namespace {

// The header stores the display as a plain pointer, which keeps Xlib's headers and macros away
// from its includers.
Display* as_display(void* display) { return static_cast<Display*>(display); }

// Windows come and go while the tests look at them (the launcher's helper windows among
// them); a request about a window that has just gone must not end the test process, which is
// what Xlib's default error handler does.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The raw value of a window property of the given type, or none when it is not there.
std::optional<std::string> raw_property(Display* display, Window window, const char* name,
                                        Atom type, long max_words) {
  // max_words counts 32-bit units, so a limit of 1024 reads at most 4096 bytes and anything longer
  // is cut off.
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, property, 0, max_words, False, type, &actual, &format,
                         &count, &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  // 32-bit items come back as longs, whatever the size of long.
  const std::size_t item_size = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  std::string value(reinterpret_cast<char*>(data), count * item_size);
  XFree(data);
  return value;
}

std::optional<long> cardinal_property(Display* display, Window window, const char* name) {
  auto raw = raw_property(display, window, name, XA_CARDINAL, 1);
  // A property without items has length zero and is turned away here, before the copy.
  if (!raw || raw->size() != sizeof(long)) return std::nullopt;
  long value = 0;
  std::memcpy(&value, raw->data(), sizeof value);
  return value;
}

// A missing property reads as empty text, so find() with an empty title also matches a window that
// has no name property.
std::string utf8_property(Display* display, Window window, const char* name) {
  return raw_property(display, window, name, XInternAtom(display, "UTF8_STRING", False), 1024)
      .value_or("");
}

}  // namespace

// The error handler applies to the whole process, including other Xlib connections in it. The
// methods below use the display unchecked, so connected() must be true before they are called.
X11Windows::X11Windows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  XSetErrorHandler(ignore_x_error);
}

X11Windows::~X11Windows() {
  if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

std::optional<unsigned long> X11Windows::find(pid_t pid, const std::string& title) {
  Display* display = as_display(display_);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Lists the root's direct children only; a window that a window manager has placed inside a
  // frame is not among them.
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    return std::nullopt;
  }
  std::optional<unsigned long> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    // An absent process id compares unequal to any pid, so such windows are skipped without
    // reading their title.
    if (cardinal_property(display, children[i], "_NET_WM_PID") == pid &&
        utf8_property(display, children[i], "_NET_WM_NAME") == title) {
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool X11Windows::is_viewable(unsigned long window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(as_display(display_), window, &attributes)) return false;
  // Viewable means that the window and all its ancestors are mapped, which is stricter than being
  // mapped itself.
  return attributes.map_state == IsViewable;
}

X11Windows::Size X11Windows::size(unsigned long window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(as_display(display_), window, &attributes)) return {0, 0};
  return {attributes.width, attributes.height};
}

void X11Windows::request_close(unsigned long window) {
  Display* display = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever that client has selected.
  XSendEvent(display, window, False, NoEventMask, &event);
  // Sending only queues the request, and no reply is awaited that would push it out. The window
  // may still be open when this returns.
  XFlush(display);
}

std::optional<X11Windows::SizeHints> X11Windows::size_hints(unsigned long window) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(as_display(display_), window, &hints, &supplied)) return std::nullopt;
  // The size fields mean something only when their flags are set, so a window that gives just one
  // limit counts as having no hints.
  if ((hints.flags & PMinSize) == 0 || (hints.flags & PMaxSize) == 0) return std::nullopt;
  return SizeHints{{hints.min_width, hints.min_height}, {hints.max_width, hints.max_height}};
}

std::pair<std::string, std::string> X11Windows::wm_class(unsigned long window) {
  XClassHint hint{};
  if (!XGetClassHint(as_display(display_), window, &hint)) return {};
  // Copied first, because Xlib allocated both strings and they are freed separately below.
  std::pair<std::string, std::string> names{hint.res_name != nullptr ? hint.res_name : "",
                                            hint.res_class != nullptr ? hint.res_class : ""};
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return names;
}

std::string X11Windows::icon_rgba(unsigned long window, int size) {
  Display* display = as_display(display_);
  // Width, height, then width * height ARGB pixels, for each image in turn.
  const auto raw = raw_property(display, window, "_NET_WM_ICON", XA_CARDINAL, 1 << 20);
  if (!raw) return {};
  // Each item fills a whole long, even though it carries 32 bits.
  std::vector<long> words(raw->size() / sizeof(long));
  std::memcpy(words.data(), raw->data(), words.size() * sizeof(long));
  // Steps from image to image. A 16 by 16 icon takes 2 + 256 words, so the next header is at 258;
  // a 32 by 32 icon there needs 258 + 2 + 1024 = 1284 words in total.
  for (std::size_t at = 0; at + 2 <= words.size();) {
    const auto width = static_cast<std::size_t>(words[at]);
    const auto height = static_cast<std::size_t>(words[at + 1]);
    const std::size_t pixels = width * height;
    // An image that runs past the data read, for instance because the property was cut at the
    // limit, ends the search.
    if (at + 2 + pixels > words.size()) break;
    if (width == static_cast<std::size_t>(size) && height == static_cast<std::size_t>(size)) {
      std::string rgba;
      for (std::size_t i = 0; i < pixels; ++i) {
        // Pixel 0x80FF4020 becomes the bytes FF 40 20 80: red, green, blue, then alpha. The masks
        // also discard the upper half of a 64-bit long.
        const auto argb = static_cast<unsigned long>(words[at + 2 + i]);
        rgba += static_cast<char>((argb >> 16) & 0xff);
        rgba += static_cast<char>((argb >> 8) & 0xff);
        rgba += static_cast<char>(argb & 0xff);
        rgba += static_cast<char>((argb >> 24) & 0xff);
      }
      return rgba;
    }
    at += 2 + pixels;
  }
  return {};
}

}  // namespace varnel::testing
