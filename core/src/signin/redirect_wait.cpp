/*
 * Takes one query value from a request target; a Google code whose escapes decode to invalid
 * UTF-8, such as "%FF", is returned still escaped.
 */
#include "signin/redirect_wait.hpp"

#include "base/utf8.hpp"
#include "signin/percent.hpp"
#include "signin/request_head.hpp"

namespace varnel::signin {

std::string redirect_value(const std::string& target, RedirectKind kind) {
  if (kind == RedirectKind::AppleToken) return query_value(target, "ott").value_or("");
  const std::string raw = query_value(target, "code").value_or("");
  std::string decoded = percent_decode(raw);
  return utf8::is_valid(decoded) ? decoded : raw;
}

}  // namespace varnel::signin
