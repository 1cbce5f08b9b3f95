#pragma once

#include <string>

namespace varnel {

// The text of an errno value, as the operating system words it, with its number.
std::string os_error_text(int error_number);

}  // namespace varnel
