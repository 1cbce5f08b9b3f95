#pragma once

#include <string>
#include <string_view>

namespace varnel::signin {

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" becomes "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text);

// "%" and two hexadecimal digits become that byte; everything else, "+" included, stays.
std::string percent_decode(std::string_view text);

}  // namespace varnel::signin
