// The host object that every component of the After Effects / Premiere Pro
// adapter talks to: the host application's identity and language, the host
// window, colour conversions between the working space and the viewer's space
// while the options dialog runs, and the books on which parameters changed
// inside the plug-in (the edits waiting to be written back) and which are
// enabled.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/host.h"

namespace ov1 {

class scoped_globals;

class aex_host_interface : public chost_v1, public ihost_param_notice_v1 {
public:
    // 1 After Effects, 2 Premiere Pro; 0xFFFFFFFF until GlobalSetup knows.
    static std::atomic<uint32_t> host_type;
    static constexpr uint32_t unknown_host = 0xFFFFFFFFu;

    explicit aex_host_interface(std::weak_ptr<icomponent_v1> component);

    // Answers ihost_param_notice_v1 besides the default host object's name.
    bool query_interface(std::string const& name, iobject** out) override;
    uint32_t get_type() const override;
    std::string get_vendor() const override;
    std::string get_name() const override;
    version_info get_version() const override;
    language_id get_language() const override;
    bool get_host_window(void** window) override;
    bool has_working_color_profile() const override;
    bool convert_to_working_color_profile(param_argb& color) override;
    bool convert_to_monitor_color_profile(image& img) override;
    void notify(event e) override;
    // An edit of a parameter that is not waiting already starts its wait,
    // with the value it replaces: the host's value of it, as far as the
    // plug-in knows. Further edits keep that value.
    void before_param_change(uid id, param_value const& replaced) override;

    // The smallest index of a parameter changed inside the plug-in and not yet
    // written back, its wait ended; -1 when there is none.
    virtual int pop_dirty_param();
    // Whether the host's value of the parameter must leave the edit waiting
    // in it: true while the host still holds the value the edit replaced.
    // Another value wins, and ends the wait for good (the edit is not written
    // back over it later). False when the parameter is not waiting. Asked
    // under the parameter's value lock (set_host_value_unless).
    bool keeps_edit(uid id, param_value const& host_value);
    // Ends the wait of component parameter i: its edit is not written back.
    void end_wait(int index);
    // The same for the parameter of that uid.
    void end_wait_of(uid id);
    // An edit waiting: the component index of its parameter and the value
    // its first edit replaced; waiting_edits() lists them by index.
    struct waiting_edit {
        int index;
        param_value replaced;
    };
    std::vector<waiting_edit> waiting_edits() const;
    // Lets the edit of component parameter i wait, as one that replaced
    // `replaced`: an edit of the instance whose sequence data this
    // component's was copied from, carried along so that the copy renders
    // what the instance renders. A wait there already keeps its replaced
    // value.
    void add_wait(int index, param_value const& replaced);
    // Ends the waits that add_wait carried in; their component indices, in
    // ascending order.
    std::vector<int> end_carried_waits();
    // The same waits as `other`, and only those.
    void copy_waits(aex_host_interface const& other);
    // The options dialog's host services while it runs; null otherwise.
    virtual void set_globals(scoped_globals* globals);

    // Bit i: whether component parameter i is enabled.
    std::vector<bool> get_enabled_bits() const;
    // Forgets an earlier report of unknown parameters, so that the next state
    // restore reports only its own.
    void clear_legacy_parameters();

    // The host application's name and version as last read (adapter-wide).
    static std::string host_name();
    static version_info host_version();
    // The host application's main window, when one was found; the getter
    // is false while none is known.
    static void set_cached_host_window(void* window);
    static bool get_cached_host_window(void** window);

private:
    // The component index of the parameter; -1 for none.
    int index_of(uid id) const;

    std::vector<bool> enabled_bits;
    struct wait {
        param_value replaced;  // the value its first edit replaced
        bool carried = false;  // from the instance a copy was made of
    };
    // Per waiting parameter (component index).
    std::map<int, wait> waiting;
    // Over enabled_bits and waiting; taken inside parameters' value locks,
    // never around a call into a parameter.
    mutable std::mutex mutex;
    std::atomic<scoped_globals*> globals{nullptr};
};

}  // namespace ov1
