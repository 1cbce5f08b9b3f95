// UTF-8 validation and repair against a reference written from the definition: a sequence
// is valid when its code point needs exactly its length and is a scalar value; an invalid
// one is replaced by one U+FFFD per maximal prefix that some valid sequence starts with.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/utf8.hpp"
#include "check.hpp"

namespace {

struct Piece {
  std::size_t length;  // bytes taken
  bool valid;
};

// Whether some code point in [low, high] is encoded with `length` bytes and is a scalar value.
bool reachable(std::uint32_t low, std::uint32_t high, std::size_t length) {
  static constexpr std::uint32_t kFirst[] = {0, 0, 0x80, 0x800, 0x10000};
  static constexpr std::uint32_t kLast[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  const auto overlaps = [&](std::uint32_t a, std::uint32_t b) { return low <= b && high >= a; };
  const std::uint32_t first = kFirst[length];
  const std::uint32_t last = kLast[length];
  if (length != 3) return overlaps(first, last);
  return overlaps(first, 0xD7FF) || overlaps(0xE000, last);
}

Piece reference_piece(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 0;
  while (length < 8 && (lead & (0x80U >> length)) != 0) ++length;
  if (length == 0) return {1, true};
  if (length == 1 || length > 4) return {1, false};
  std::uint32_t bits = lead & (0xFFU >> (length + 1));
  for (std::size_t taken = 1; taken <= length; ++taken) {
    const std::size_t missing = length - taken;
    const std::uint32_t low = bits << (6 * missing);
    const std::uint32_t high = low | ((1U << (6 * missing)) - 1);
    if (!reachable(low, high, length)) return {std::max<std::size_t>(taken - 1, 1), false};
    if (taken == length) break;
    if (at + taken >= bytes.size()) return {taken, false};
    const auto next = static_cast<unsigned char>(bytes[at + taken]);
    if ((next & 0xC0) != 0x80) return {taken, false};
    bits = bits << 6 | (next & 0x3F);
  }
  return {length, true};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using varnel::fuzz::require;
  const std::string_view bytes = varnel::fuzz::as_text(data, size);
  std::optional<std::size_t> first_invalid;
  std::string repaired;
  for (std::size_t at = 0; at < bytes.size();) {
    const Piece piece = reference_piece(bytes, at);
    if (piece.valid) {
      repaired.append(bytes.substr(at, piece.length));
    } else {
      if (!first_invalid) first_invalid = at;
      repaired.append("\xEF\xBF\xBD");
    }
    at += piece.length;
  }
  require(varnel::utf8::first_invalid(bytes) == first_invalid, "the first invalid offset");
  require(varnel::utf8::is_valid(bytes) == !first_invalid, "validity");
  require(varnel::utf8::replace_invalid(bytes) == repaired, "the repaired text");
  require(varnel::utf8::is_valid(repaired), "repaired text is valid");
  return 0;
}
