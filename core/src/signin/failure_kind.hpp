#pragma once

#include <string>
#include <string_view>

namespace varnel::signin {

// What kind of failure a sign-in command's error text is, fit for the diagnostic log. Error
// texts may quote what a service sent back (a malformed reply can hold a token), so only the
// code of a known text is kept (from the sign-in, account-service and HTTP tables), or a short
// lower-case word of the service ("rate_limited") that no table knows yet; anything else is
// logged as the kind "unusable answer".
std::string failure_kind(std::string_view error);

}  // namespace varnel::signin
