#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varnel {

// The launcher's own URI scheme and the origin its embedded page is served from.
inline constexpr std::string_view kPageScheme = "varnel";
inline constexpr std::string_view kPageOrigin = "varnel://app";

// The origin of an absolute URI as "scheme://host[:port]", scheme and host in lower case;
// empty when the URI has none (about:, data:, malformed input).
std::string origin_of(std::string_view uri);

// True when `uri` belongs to the page origin `origin` (exact origin match, not a prefix).
bool has_origin(std::string_view uri, std::string_view origin);

enum class Navigation {
  Allow,          // the launcher's own page
  OpenInBrowser,  // an address for the user's browser (http, https, mailto)
  Block,          // anything else
};

// What to do when the web view is about to load `uri`: only the launcher's origin stays in
// the window; web addresses go to the browser instead.
Navigation decide_navigation(std::string_view uri, std::string_view page_origin);

// Acts on the web view's request to go to `uri`: true keeps it in the window (the launcher's
// own page, and never as a second window); web addresses go to `open_in_browser` instead and
// everything else is refused.
bool handle_navigation(std::string_view uri, bool new_window, std::string_view page_origin,
                       const std::function<void(const std::string&)>& open_in_browser);

}  // namespace varnel
