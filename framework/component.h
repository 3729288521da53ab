// The component: one instance of an effect as the host sees it. It owns the
// parameters, knows its host object and its editor view, saves and restores
// its state blob, keeps the undo ring and answers bypass, reset and cancel.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/host.h"
#include "framework/parameter.h"
#include "framework/value_types.h"
#include "framework/view_interface.h"

namespace ov1 {

class icomponent_v1 : public iobject, public std::enable_shared_from_this<icomponent_v1> {
public:
    ~icomponent_v1() override = default;
    bool query_interface(std::string const& name, iobject** out) override = 0;
    virtual std::shared_ptr<iview_v1> create_view() = 0;
    virtual std::string get_name() const = 0;
    virtual std::string get_vendor() const = 0;
    virtual std::string get_com_identifier() const = 0;
    virtual version_info get_version() const = 0;
    virtual std::shared_ptr<ihost_v1> get_host() = 0;
    virtual void initialize(std::shared_ptr<ihost_v1> host) = 0;
    virtual void terminate() = 0;
    virtual void init_component() = 0;
    virtual bool is_state_rejected(std::vector<uint8_t>& state, bool force, std::string& message) = 0;
    virtual bool set_state(std::vector<uint8_t>& state, bool from_host) = 0;
    virtual std::vector<uint8_t> get_state() = 0;
    virtual uint64_t get_state_size() const = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual void save_cancel_state() = 0;
    virtual void save_state(bool push) = 0;
    virtual void jump_undo_stack(int index) = 0;
    virtual void flush_state_stack() = 0;
    virtual int get_parameter_count() const = 0;
    virtual std::shared_ptr<iparameter_v1> get_parameter(int index) = 0;
    virtual std::shared_ptr<iparameter_v1> get_parameter(uid id) = 0;
    virtual std::shared_ptr<iparameter_v1> get_parameter(std::string name) = 0;
    virtual std::shared_ptr<iview_v1> get_view() = 0;
    virtual void notify(event e) = 0;
    virtual void process_pixel(int64_t x, int64_t y, argb_float const* in, argb_float* out) = 0;
    virtual void open_manual() = 0;
    virtual void idle() = 0;
    virtual bool has_bypass() = 0;
    virtual void set_bypass(bool on) = 0;
    virtual bool get_bypass() = 0;
    virtual void reset_to_default() = 0;
    virtual void cancel_effect() = 0;
};

// Suffix of the component's reverse-DNS identifier; each plug-in build
// defines it ("sorvaneofx", "sorvanepremiereae").
extern char const* const com_identifier_suffix;

// The maker's web site; the manual lives under it.
extern char const* const maker_web_site;

class ccomponent_v1 : public icomponent_v1 {
public:
    static uid ifc_id;
    static constexpr int undo_slots = 32;

    ccomponent_v1();
    ~ccomponent_v1() override;

    bool query_interface(std::string const& name, iobject** out) override;
    std::shared_ptr<iview_v1> create_view() override;
    std::string get_name() const override;
    std::string get_vendor() const override;
    std::string get_com_identifier() const override;
    version_info get_version() const override;
    std::shared_ptr<ihost_v1> get_host() override;
    void initialize(std::shared_ptr<ihost_v1> host) override;
    void terminate() override;
    void init_component() override;
    bool is_state_rejected(std::vector<uint8_t>& state, bool force, std::string& message) override;
    bool set_state(std::vector<uint8_t>& state, bool from_host) override;
    std::vector<uint8_t> get_state() override;
    uint64_t get_state_size() const override;
    void undo() override;
    void redo() override;
    void save_cancel_state() override;
    void save_state(bool push) override;
    void jump_undo_stack(int index) override;
    void flush_state_stack() override;
    int get_parameter_count() const override;
    std::shared_ptr<iparameter_v1> get_parameter(int index) override;
    std::shared_ptr<iparameter_v1> get_parameter(uid id) override;
    std::shared_ptr<iparameter_v1> get_parameter(std::string name) override;
    std::shared_ptr<iview_v1> get_view() override;
    void notify(event e) override;
    void process_pixel(int64_t x, int64_t y, argb_float const* in, argb_float* out) override;
    void open_manual() override;
    void idle() override;
    bool has_bypass() override;
    void set_bypass(bool on) override;
    bool get_bypass() override;
    void reset_to_default() override;
    void cancel_effect() override;

    virtual void handle_unknown_parameter(uid id, param_value const& value, bool from_host);

    // Why set_state would refuse these bytes (no parameters, no "s1vc"
    // header, a record count that is negative or larger than the bytes
    // hold); null when it takes them. set_state and is_state_rejected both
    // ask this, so a state that passes the check is never refused later.
    char const* state_refusal(std::vector<uint8_t> const& state) const;

    // Undo-ring positions, for the editor's history and for tests.
    int get_undo_current() const { return current; }
    int get_undo_top() const { return top; }
    int get_undo_count() const { return count; }
    int get_undo_floor() const;

protected:
    // Sends an event to the host object when there is one.
    void send(event_type type, uid id);
    // The manual's address over the editor window, for the user to open by
    // hand.
    void show_manual_address(std::string const& url);

    std::shared_ptr<ihost_v1> host;
    std::shared_ptr<iview_v1> view;
    std::vector<std::shared_ptr<iparameter_v1>> parameters;

    std::array<std::vector<uint8_t>, undo_slots> ring;
    int current = 0;
    int top = 0;
    int count = 0;
    // Highest index written since the last flush: the ring holds the
    // snapshots from written_high - 31 up to it.
    int written_high = 0;
    bool in_undo = false;
    bool in_redo = false;
    std::vector<uint8_t> default_state;
    std::vector<uint8_t> cancel_state;

    // An opener of the manual that still ran when open_manual returned. The
    // watcher thread only raises `failed`; idle, on the editor's thread,
    // shows the address then, while the view it was asked from is open.
    struct manual_opening {
        std::atomic<bool> failed{false};
        std::string url;
        std::weak_ptr<iview_v1> view;
    };
    std::shared_ptr<manual_opening> pending_manual;
};

// Size in bytes of one parameter record in the state blob.
inline constexpr std::size_t state_record_size = 48;
inline constexpr std::size_t state_header_size = 8;

}  // namespace ov1
