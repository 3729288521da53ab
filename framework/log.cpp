// The framework's log lines, written to the system log.
#include "framework/log.h"

#include "platform/system/syslog.h"

namespace ov1 {

void log_line(std::string const& text) {
    platform::write_system_log(text);
}

bool log_enabled() {
    return platform::system_log_enabled();
}

}  // namespace ov1
