// Collects the lines written to the system log while it lives, so a test can
// check what a failure reported.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/syslog.h"

namespace sorvane_testing {

class log_capture {
public:
    log_capture() {
        ov1::platform::set_log_observer([this](std::string const& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    ~log_capture() { ov1::platform::set_log_observer({}); }
    log_capture(log_capture const&) = delete;
    log_capture& operator=(log_capture const&) = delete;

    // The lines collected since the last call.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

}  // namespace sorvane_testing
