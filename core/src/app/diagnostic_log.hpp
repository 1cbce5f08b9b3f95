#pragma once

namespace varnel {

// Points the launcher's diagnostics at its log file (base/log_file.hpp: VARNEL_LOG_FILE, else
// the user's state folder). A log that cannot be opened is reported once on standard error and
// the launcher runs without one.
void install_diagnostic_log();

}  // namespace varnel
