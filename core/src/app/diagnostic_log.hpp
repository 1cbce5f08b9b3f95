#pragma once

namespace varnel {

// Points the launcher's diagnostics at its log file (platform/log_location.hpp:
// VARNEL_LOG_FILE, else the user's state folder). When that file cannot be used (not the
// user's, or in a folder that is not), the log goes to standard error, which says once why.
void install_diagnostic_log();

}  // namespace varnel
