/*
 * Hands addresses to the system opener and builds the sign-up address, whose language is one path
 * segment.
 */
#include "signin/open_links.hpp"

#include <array>
#include <string_view>

namespace varnel::signin {

Status open_url(platform::Opener& opener, const std::string& address) {
  return opener.open_detached(address);
}

std::string signup_language(const std::optional<std::string>& locale) {
  static constexpr std::array<std::string_view, 9> supported = {"ko", "en", "ja",    "vi",   "th",
                                                                "id", "ms", "zh-tw", "zh-cn"};
  if (!locale) return "ko";
  for (const auto code : supported) {
    // The comparison is case-sensitive, so "zh-TW" falls back to "ko".
    if (*locale == code) return *locale;
  }
  return "ko";
}

std::string signup_url(const std::string& account_base_url,
                       const std::optional<std::string>& locale) {
  // The slash is added here, so the base should not end in one.
  return account_base_url + "/" + signup_language(locale) + "/login?mode=signup";
}

}  // namespace varnel::signin
