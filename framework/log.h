// The system's log: one line at a time to the system log (syslog, notice
// level, fixed "%s" format). Set SORVANE_LOG_STDERR to mirror the lines to
// standard error.
#pragma once

#include <string>

namespace ov1 {

void log_line(std::string const& text);

// Whether a line written now would be kept; lets callers skip formatting.
bool log_enabled();

}  // namespace ov1
