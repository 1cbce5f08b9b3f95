#pragma once

#include <string>
#include <string_view>

namespace varnel::signin {

// What kind of failure a sign-in command's error text is, fit for the diagnostic log. Error
// texts may quote what a service sent back (a malformed reply can hold a token), so only texts
// known to carry nothing of the user's are kept: the launcher's own messages and the short
// lower-case codes of the account service ("verify_failed", "no_account"); anything else is
// logged as the kind "unusable answer".
std::string failure_kind(std::string_view error);

}  // namespace varnel::signin
