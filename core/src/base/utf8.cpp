/*
 * Walks text one UTF-8 sequence at a time, to find the first bad byte or to build a repaired copy.
 * Both public functions rely on one helper whose sign carries the verdict: a positive result is
 * the length of a valid sequence, a negative one the length of a bad stretch. The result is never
 * 0, so both loops move forward and end.
 */
#include "base/utf8.hpp"

namespace varnel::utf8 {
namespace {

// Length of the valid sequence starting at `at`, or the length of the maximal invalid
// subpart (at least 1) negated.
long sequence_at(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // These bounds hold for the second byte alone, where overlong forms, surrogates and values above
  // U+10FFFF show. E0 80 fails the A0 minimum at i = 1 and gives -1.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return -static_cast<long>(i);
    const unsigned char next = byte(at + i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    // The offending byte is not counted, so the caller examines it again as a possible lead: E2 82
    // 41 gives -2, and 41 then passes as a character of its own.
    if (next < min || next > max) return -static_cast<long>(i);
  }
  return static_cast<long>(length);
}

}  // namespace

std::optional<std::size_t> first_invalid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const long length = sequence_at(bytes, at);
    if (length < 0) return at;
    at += static_cast<std::size_t>(length);
  }
  return std::nullopt;
}

std::string replace_invalid(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const long length = sequence_at(bytes, at);
    if (length > 0) {
      text.append(bytes.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    } else {
      text.append("\xEF\xBF\xBD");
      at += static_cast<std::size_t>(-length);
    }
  }
  return text;
}

}  // namespace varnel::utf8
