// The default alert presenter: the alert as one line in the system log and
// on standard error, answered with the default button.
#include "platform/system/alert.h"

#include "platform/system/syslog.h"

namespace ov1::platform {

bool log_alert_presenter::present(alert_request const& request) {
    std::string line = "Alert: " + request.title + ": " + request.text + " [" + request.default_button + "]";
    if (!request.alternate_button.empty()) line += " [" + request.alternate_button + "]";
    write_system_log(line, true);
    return true;
}

}  // namespace ov1::platform
