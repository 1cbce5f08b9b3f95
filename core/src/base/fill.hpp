#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace varnel {

// Puts the values in place of the "{}" placeholders of a message pattern, in order.
// Values are never scanned for placeholders themselves.
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
        next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace varnel
