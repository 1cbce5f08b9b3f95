#pragma once

#include <string>

namespace varnel::signin {

enum class RedirectKind {
  // "code", percent-decoded unless the decoded bytes are not UTF-8.
  GoogleCode,
  // "ott", exactly as it stood in the query.
  AppleToken,
};

// The value a request target carries for `kind`; the empty text when none.
std::string redirect_value(const std::string& target, RedirectKind kind);

}  // namespace varnel::signin
