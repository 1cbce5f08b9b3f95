#pragma once

#include <cstddef>
#include <string_view>

namespace varnel {

// Checks on JSON text taken from outside, made before it reaches the JSON reader.

// True when the text begins with a UTF-8 byte order mark. The JSON reader skips one silently,
// but it is neither white space nor part of a JSON value, so such a text is not one value.
bool starts_with_byte_order_mark(std::string_view text);

// How deep arrays and objects may nest in JSON text taken from outside (the engine's lines,
// the page's messages). The values read are written out again by a writer that recurses once
// per level, so the limit keeps that recursion far from the end of a thread's stack.
inline constexpr std::size_t kMaxOutsideJsonDepth = 512;

// True when no array or object in the text lies more than `max_depth` levels deep (the
// outermost counts as level one). Brackets inside strings do not count. Writing, comparing
// and copying a parsed value recurse once per level, so a reader of outside text refuses
// deeper input before parsing it.
bool json_nesting_within(std::string_view text, std::size_t max_depth);

}  // namespace varnel
