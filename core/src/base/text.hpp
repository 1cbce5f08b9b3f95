#pragma once

#include <string_view>

namespace varnel {

// The text without ASCII white space (space, tab, line feed, vertical tab, form feed,
// carriage return) at either end.
inline std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace varnel
