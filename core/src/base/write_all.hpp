#pragma once

#include <span>
#include <string_view>

#include "base/result.hpp"

namespace varnel {

// Writes all of `bytes` to the blocking descriptor `fd`, going on after short writes and
// interruptions; fails with the system's text of the first error. A pipe whose reader has
// gone gives an error only where SIGPIPE is ignored.
Status write_all(int fd, std::string_view bytes);
Status write_all(int fd, std::span<const unsigned char> bytes);

}  // namespace varnel
