// The system log: syslog(3) at notice level with the fixed format "%s", so a
// text is never read as a format. Lines can be mirrored to standard error
// (SORVANE_LOG_STDERR set to anything but "" or "0") and observed in-process.
#pragma once

#include <functional>
#include <string>

namespace ov1::platform {

// Writes one line. also_stderr copies it to standard error as well.
void write_system_log(std::string const& text, bool also_stderr = false);

// Whether the notice level passes the process's log mask, so callers can skip
// formatting a line nobody keeps.
bool system_log_enabled();

// Receives every line written from now on, on the writer's thread; an empty
// function removes it. Meant for tests and tools.
using log_observer = std::function<void(std::string const&)>;
void set_log_observer(log_observer observer);

}  // namespace ov1::platform
