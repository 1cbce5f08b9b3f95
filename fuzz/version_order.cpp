// version_gt on three version texts taken from the input's first three lines: it must be a
// strict order, or "is newer" could flip between two checks of the same pair.
#include <array>

#include "check.hpp"
#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using varnel::version_gt;
  using varnel::fuzz::require;
  std::string_view rest = varnel::fuzz::as_text(data, size);
  std::array<std::string_view, 3> v;
  for (auto& text : v) {
    const auto end = rest.find('\n');
    text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const auto& [a, b, c] = v;
  require(!version_gt(a, a), "irreflexive");
  require(!(version_gt(a, b) && version_gt(b, a)), "asymmetric");
  if (version_gt(a, b) && version_gt(b, c)) require(version_gt(a, c), "transitive");
  return 0;
}
