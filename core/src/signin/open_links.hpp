#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/opener.hpp"

namespace varnel::signin {

// Opens an address in the default browser through the system opener, without waiting.
Status open_url(platform::Opener& opener, const std::string& address);

// The sign-up page's language: a supported code exactly as given, else "ko".
std::string signup_language(const std::optional<std::string>& locale);

// The account service's sign-up page in that language.
std::string signup_url(const std::string& account_base_url,
                       const std::optional<std::string>& locale);

}  // namespace varnel::signin
