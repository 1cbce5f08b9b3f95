#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace varnel::fuzz {

// Ends the run like a crash when a property of the code under test does not hold, so both
// libFuzzer and the corpus replay report the input.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property does not hold: %s\n", property);
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace varnel::fuzz
