// Writing to the system log, with the optional mirror to standard error and
// the in-process observer.
#include "platform/system/syslog.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ov1::platform {
namespace {

// Never destroyed: exit handlers of other objects may still log.
struct observer_slot {
    std::mutex mutex;
    log_observer observer;
};
observer_slot& slot() {
    static auto* s = new observer_slot;
    return *s;
}

bool mirror_to_stderr() {
    static bool const mirror = [] {
        char const* v = std::getenv("SORVANE_LOG_STDERR");
        return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
    }();
    return mirror;
}

}  // namespace

void write_system_log(std::string const& text, bool also_stderr) {
    ::syslog(LOG_NOTICE, "%s", text.c_str());
    if (also_stderr || mirror_to_stderr()) std::fprintf(stderr, "%s\n", text.c_str());
    log_observer current;
    {
        std::lock_guard lock(slot().mutex);
        current = slot().observer;
    }
    if (current) current(text);
}

bool system_log_enabled() {
    // setlogmask(0) reads the mask without changing it.
    return (::setlogmask(0) & LOG_MASK(LOG_NOTICE)) != 0;
}

void set_log_observer(log_observer o) {
    std::lock_guard lock(slot().mutex);
    slot().observer = std::move(o);
}

}  // namespace ov1::platform
