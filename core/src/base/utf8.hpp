#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::utf8 {

// The offset of the first byte that does not start or continue a valid UTF-8 sequence
// (overlong forms, surrogates and values above U+10FFFF are invalid), or none.
std::optional<std::size_t> first_invalid(std::string_view bytes);

// The text with every invalid sequence replaced by U+FFFD, one replacement per maximal
// invalid subpart, as web browsers and most UTF-8 decoders do.
std::string replace_invalid(std::string_view bytes);

inline bool is_valid(std::string_view bytes) { return !first_invalid(bytes).has_value(); }

}  // namespace varnel::utf8
