// Parameters: one named, typed value of a component. Every change goes
// through set_param_value, which validates it, keeps the previous value,
// reports it to the host object (event 2 from the host, 3 from inside the
// plug-in; a change from inside is told before the value changes too, to a
// host object that offers ihost_param_notice_v1) and moves the editor
// control.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/value_types.h"

namespace ov1 {

class icomponent_v1;
class ihost_v1;

class iparameter_v1 : public iobject, public std::enable_shared_from_this<iparameter_v1> {
public:
    ~iparameter_v1() override = default;
    bool query_interface(std::string const& name, iobject** out) override = 0;
    virtual std::string get_name() const = 0;
    virtual uid get_uid() const = 0;
    virtual param_type get_type() const = 0;
    virtual void set_enabled(bool enabled) = 0;
    virtual bool get_enabled() const = 0;
    virtual param_value get_param_value() const = 0;
    virtual void set_param_value(param_value value, bool from_host) = 0;
    virtual param_value get_previous_param_value() const = 0;
    virtual bool is_dirty() const = 0;
    virtual void reset_to_default() = 0;
    virtual bool get_is_reset() const = 0;
    virtual bool get_is_default() const = 0;
    virtual bool get_string_from_value(param_value value, std::string& text, int precision) const = 0;
    virtual bool get_value_from_string(std::string text, param_value& value) const = 0;
    virtual uint32_t get_flags() const = 0;
};

class cparameter_v1 : public iparameter_v1 {
public:
    static uid ifc_id;

    cparameter_v1(std::weak_ptr<icomponent_v1> component, std::string name, param_type type);

    bool query_interface(std::string const& name, iobject** out) override;
    std::string get_name() const override;
    uid get_uid() const override;
    param_type get_type() const override;
    void set_enabled(bool enabled) override;
    bool get_enabled() const override;
    param_value get_param_value() const override;
    void set_param_value(param_value value, bool from_host) override;
    param_value get_previous_param_value() const override;
    bool is_dirty() const override;
    void reset_to_default() override;
    bool get_is_reset() const override;
    bool get_is_default() const override;
    bool get_string_from_value(param_value value, std::string& text, int precision) const override;
    bool get_value_from_string(std::string text, param_value& value) const override;
    uint32_t get_flags() const override;

    // Sets a host's value as set_param_value(value, true) does, unless
    // `keep`, asked under the value lock with the value about to be set,
    // answers true: then nothing changes and no event is sent. A change made
    // inside the plug-in thus comes wholly before the answer or wholly after
    // the value. True when the value was set.
    bool set_host_value_unless(param_value value, std::function<bool(param_value const&)> const& keep);

protected:
    std::weak_ptr<icomponent_v1> component;
    // Values are set on the host's and the editor's threads and read by
    // render setups on others: current, previous and is_reset change only
    // under value_mutex (constructors excepted), and are read under it.
    mutable std::mutex value_mutex;
    param_value current;
    param_value previous;
    std::string name;
    ::ov1::uid id;
    std::weak_ptr<ihost_v1> host;
    std::atomic<bool> enabled{true};
    bool is_reset = true;
    param_type const value_type;  // never changes

private:
    // set_param_value, and set_host_value_unless with `keep`.
    bool change(param_value value, bool from_host, std::function<bool(param_value const&)> const* keep);
};

class cparameter_continuous_v1 : public cparameter_v1 {
public:
    cparameter_continuous_v1(std::weak_ptr<icomponent_v1> component, std::string name, float min, float max,
                             float default_value);
    virtual float get_value() const;
    virtual void set_value(float value, bool from_host);
    virtual float get_value_normalized() const;
    virtual void set_value_normalized(float value, bool from_host);
};

class cparameter_integral_v1 : public cparameter_v1 {
public:
    cparameter_integral_v1(std::weak_ptr<icomponent_v1> component, std::string name, int min, int max,
                           int default_value);
    virtual int get_value() const;
    virtual void set_value(int value, bool from_host);
    virtual float get_value_normalized() const;
    virtual void set_value_normalized(float value, bool from_host);
};

class cparameter_boolean_v1 : public cparameter_v1 {
public:
    cparameter_boolean_v1(std::weak_ptr<icomponent_v1> component, std::string name, bool default_value);
    virtual bool get_value() const;
    virtual void set_value(bool value, bool from_host);
    virtual float get_value_normalized() const;
    virtual void set_value_normalized(float value, bool from_host);
};

class cparameter_color_v1 : public cparameter_v1 {
public:
    cparameter_color_v1(std::weak_ptr<icomponent_v1> component, std::string name, param_argb default_value);
    virtual param_argb get_value() const;
    virtual void set_value(param_argb value, bool from_host);
};

}  // namespace ov1
