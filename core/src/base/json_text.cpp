/*
 * Checks raw JSON text in one forward pass, without parsing it or allocating memory.
 */
#include "base/json_text.hpp"

namespace varnel {

bool starts_with_byte_order_mark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

bool json_nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash never ends the string: in "a\"[" the escaped quote is
      // passed over, so the bracket still counts as text.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With max_depth 2, "[[[" fails at its third bracket and the rest goes unread.
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // An unbalanced closer is the reader's to refuse; it must not hide later depth.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace varnel
