// Alert boxes go to a replaceable presenter. The one used by default (and
// whenever there is no display) writes the alert to the system log and to
// standard error and answers with the default button; tests put in a
// presenter that scripts the user's answer.
#pragma once

#include <string>

namespace ov1::platform {

struct alert_request {
    void* parent = nullptr;  // the editor window's native handle, or null
    std::string title;
    std::string text;
    std::string default_button;    // never empty: "OK" stands for the standard button
    std::string alternate_button;  // empty: the alert has one button
};

class alert_presenter {
public:
    virtual ~alert_presenter() = default;
    // Shows the alert and returns true when the default button was taken.
    virtual bool present(alert_request const& request) = 0;
};

class log_alert_presenter final : public alert_presenter {
public:
    bool present(alert_request const& request) override;
};

}  // namespace ov1::platform
