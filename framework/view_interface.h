// The editor view as the component, the parameters and the adapters' editor
// loops see it, and the listener through which it reports parameter changes.
#pragma once

#include <memory>
#include <string>

#include "framework/value_types.h"

namespace ov1 {

class iparameter_v1;
class window;

class iparameter_change_listener_v1 {
public:
    virtual void parameter_changed(std::shared_ptr<iparameter_v1> parameter, bool from_host) = 0;

protected:
    // Listeners are owned elsewhere and never deleted through this interface.
    ~iparameter_change_listener_v1() = default;
};

class iview_v1 : public iobject, public std::enable_shared_from_this<iview_v1> {
public:
    ~iview_v1() override = default;
    bool query_interface(std::string const& name, iobject** out) override = 0;
    virtual rect get_rect() const = 0;
    virtual bool open(std::shared_ptr<window> window) = 0;
    virtual void close() = 0;
    virtual bool is_open() = 0;
    virtual bool is_editing() = 0;
    virtual bool idle() = 0;
    virtual void init_view() = 0;
    virtual void set_control_from_parameter(std::shared_ptr<iparameter_v1> parameter, bool from_host) = 0;
    virtual void update_controls(bool from_host) = 0;
    virtual void register_parameter_change_listener(iparameter_change_listener_v1* listener) = 0;
    virtual void unregister_parameter_change_listener(iparameter_change_listener_v1* listener) = 0;
    // Hands a rendered preview to the view, which keeps a copy of it.
    virtual void set_preview_image(image& preview) = 0;
    // Raises one of the view's pending events, which its next idle pass acts
    // on; the one call any thread may make. False for an event the view does
    // not know.
    virtual bool schedule_ui_event(int event) = 0;
};

}  // namespace ov1
