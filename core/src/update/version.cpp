#include <charconv>
#include <cstdint>
#include <vector>

#include "base/text.hpp"
#include "update/manifest.hpp"

namespace varnel {
namespace {

std::uint64_t piece_value(std::string_view piece) {
  if (piece.empty()) return 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc{} || end != piece.data() + piece.size()) return 0;
  return value;
}

// Trimmed, every leading lower-case "v" dropped, split at ".", "-" and "+"; each piece is
// its decimal value or 0.
std::vector<std::uint64_t> version_numbers(std::string_view text) {
  text = trim_ascii(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-' || text[i] == '+') {
      numbers.push_back(piece_value(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return numbers;
}

}  // namespace

bool version_gt(std::string_view a, std::string_view b) {
  const auto left = version_numbers(a);
  const auto right = version_numbers(b);
  const std::size_t length = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t x = i < left.size() ? left[i] : 0;
    const std::uint64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace varnel
