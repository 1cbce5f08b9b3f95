#include "signin/percent.hpp"

#include <glib.h>

namespace varnel::signin {

std::string percent_encode(std::string_view text) {
  // GLib keeps exactly the unreserved characters and writes upper-case digits; it takes the
  // bytes with their length, so a NUL is escaped like any other byte.
  gchar* escaped =
      g_uri_escape_bytes(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

std::string percent_decode(std::string_view text) {
  // Not GLib's unescaping: it refuses a whole text for one malformed escape, where a '%'
  // without two hex digits after it stays as it is here.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = g_ascii_xdigit_value(text[i + 1]);
      const int low = g_ascii_xdigit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    // '+' is no space either.
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace varnel::signin
