/*
 * Decides by origin what the web view may load and which documents count as the launcher's page. A
 * URI is cut down to its lower-case scheme and authority, compared as a whole with the page's
 * origin, and otherwise sorted by scheme into browser or blocked.
 */
#include "app/page_origin.hpp"

#include <algorithm>
#include <cctype>

namespace varnel {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_scheme(std::string_view scheme) {
  // The emptiness test guards front(). The casts matter because isalpha is undefined for negative
  // char values.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

std::string_view scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  const auto scheme = uri.substr(0, colon);
  return valid_scheme(scheme) ? scheme : std::string_view{};
}

}  // namespace

std::string origin_of(std::string_view uri) {
  const auto scheme = scheme_of(uri);
  if (scheme.empty()) return {};
  auto rest = uri.substr(scheme.size() + 1);
  // "about:blank" stops here, as nothing after its colon starts with "//".
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // Credentials are not part of the origin ("http://varnel:x@evil.example").
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty()) return {};
  return lower(scheme) + "://" + lower(authority);
}

bool has_origin(std::string_view uri, std::string_view origin) {
  const auto found = origin_of(uri);
  return !found.empty() && found == lower(origin);
}

Navigation decide_navigation(std::string_view uri, std::string_view page_origin) {
  // Tested before the scheme, so a page origin that is itself http stays in the window.
  if (has_origin(uri, page_origin)) return Navigation::Allow;
  // Uses the scheme alone because mailto addresses have no origin.
  const std::string scheme = lower(scheme_of(uri));
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return Navigation::OpenInBrowser;
  return Navigation::Block;
}

bool handle_navigation(std::string_view uri, bool new_window, std::string_view page_origin,
                       const std::function<void(const std::string&)>& open_in_browser) {
  switch (decide_navigation(uri, page_origin)) {
    case Navigation::Allow:
      // The launcher's own page asked for in a new window is refused without going to the browser.
      return !new_window;
    case Navigation::OpenInBrowser:
      open_in_browser(std::string(uri));
      return false;
    case Navigation::Block:
      break;
  }
  return false;
}

}  // namespace varnel
