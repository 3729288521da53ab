// The component base: identity, lifecycle, parameter lookup, bypass, reset
// and cancel, the state blob and the 32-slot undo ring.
//
// State blob: "s1vc", N (int32), then N records of 48 bytes, little-endian:
//   type (4) | value (16) | default (16) | min (4) | max (4) | uid (4)
// The effect appends its own data behind the records.
#include "framework/component.h"

#include <algorithm>
#include <cstring>

#include "framework/localized_text.h"
#include "framework/utils.h"
#include "framework/view.h"

namespace ov1 {

// The interface id that query_interface passes to answer_interface.
uid ccomponent_v1::ifc_id = uid_from_name_c("ccomponent_v1", 13);

char const* const maker_web_site = "https://www.orvanta.com";

namespace {

// Compared byte by byte at the start of the blob, so the check does not depend on host byte order.
constexpr uint8_t state_magic[4] = {'s', '1', 'v', 'c'};
// A record is a param_value followed by a uid. get_state and set_state both step through records
// by state_record_size, so the two must stay in step.
static_assert(sizeof(param_value) + sizeof(uid) == state_record_size);

}  // namespace

// Starts the undo counters at zero and empties slot 0 of the ring.
ccomponent_v1::ccomponent_v1() { flush_state_stack(); }

ccomponent_v1::~ccomponent_v1() {
    cancel_state.clear();
    default_state.clear();
    for (auto& slot : ring) slot.clear();
    parameters.clear();
    view.reset();
    host.reset();
}

bool ccomponent_v1::query_interface(std::string const& name, iobject** out) {
    return answer_interface(this, ifc_id, name, out);
}

std::shared_ptr<iview_v1> ccomponent_v1::create_view() { return {}; }
std::string ccomponent_v1::get_name() const { return "Sorvane"; }
std::string ccomponent_v1::get_vendor() const { return "Orvanta"; }

std::string ccomponent_v1::get_com_identifier() const {
    return std::string("com.") + "orvanta" + "." + com_identifier_suffix;
}

version_info ccomponent_v1::get_version() const { return product_version; }
std::shared_ptr<ihost_v1> ccomponent_v1::get_host() { return host; }

void ccomponent_v1::send(event_type type, uid id) {
    if (host) host->notify(make_event(type, id));
}

// The host is stored first so that init_component and the event can reach it. default_state is
// taken after init_component, so reset_to_default returns to the parameters as they were set up. A
// null host is ignored.
void ccomponent_v1::initialize(std::shared_ptr<ihost_v1> h) {
    if (!h) return;
    host = std::move(h);
    init_component();
    send(event_initialized, invalid_uid);
    default_state = get_state();
}

// Does nothing unless initialize stored a host. The view is dropped before the terminate event is
// sent, and the parameters are removed from the front one at a time.
void ccomponent_v1::terminate() {
    if (!host) return;
    view.reset();
    send(event_terminate, invalid_uid);
    while (!parameters.empty()) parameters.erase(parameters.begin());
    host.reset();
}

void ccomponent_v1::init_component() {}

// Both is_state_rejected and set_state use this, so they refuse the same blobs. A blob no larger
// than the header is refused, so an empty cancel_state is refused as well. The size check is done
// in 64 bits. For n = 3, the blob must hold at least state_header_size + 144 bytes.
char const* ccomponent_v1::state_refusal(std::vector<uint8_t> const& state) const {
    if (get_parameter_count() <= 0) return "The component has no parameters to load.";
    if (state.size() <= state_header_size || std::memcmp(state.data(), state_magic, 4) != 0)
        return "The saved state is damaged (its header is not valid).";
    int32_t n;
    std::memcpy(&n, state.data() + 4, 4);
    // The count comes from outside bytes: a negative one, or one that
    // announces more records than the blob holds, refuses the whole blob
    // before anything is applied.
    if (n < 0 || state_header_size + uint64_t(uint32_t(n)) * state_record_size > state.size())
        return "The saved state is damaged (its record count does not fit its size).";
    return nullptr;
}

bool ccomponent_v1::is_state_rejected(std::vector<uint8_t>& state, bool, std::string& message) {
    char const* refusal = state_refusal(state);
    message = refusal ? refusal : "";
    return refusal != nullptr;
}

// Records are applied in blob order. Type and value come from the blob, while default, min and max
// are replaced by the parameter's current ones. A uid that matches no parameter goes to
// handle_unknown_parameter and the loop continues.
bool ccomponent_v1::set_state(std::vector<uint8_t>& state, bool from_host) {
    if (state_refusal(state)) return false;
    int32_t n;
    std::memcpy(&n, state.data() + 4, 4);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t const* rec = state.data() + state_header_size + std::size_t(i) * state_record_size;
        param_value record;
        std::memcpy(&record, rec, sizeof record);
        uid id;
        std::memcpy(&id, rec + sizeof record, sizeof id);
        auto p = get_parameter(id);
        if (!p) {
            handle_unknown_parameter(id, record, from_host);
            continue;
        }
        param_value const own = p->get_param_value();
        record.default_value = own.default_value;
        record.min = own.min;
        record.max = own.max;
        p->set_param_value(record, from_host);
    }
    return true;
}

// Writes one record per parameter in index order. An index with no parameter gets an empty value
// and invalid_uid, which set_state later treats as unknown.
std::vector<uint8_t> ccomponent_v1::get_state() {
    int const n = get_parameter_count();
    if (n <= 0) return {};
    std::vector<uint8_t> blob(state_header_size + std::size_t(n) * state_record_size);
    std::memcpy(blob.data(), state_magic, 4);
    int32_t const count32 = n;
    std::memcpy(blob.data() + 4, &count32, 4);
    for (int i = 0; i < n; ++i) {
        uint8_t* rec = blob.data() + state_header_size + std::size_t(i) * state_record_size;
        auto p = get_parameter(i);
        param_value v = p ? p->get_param_value() : make_empty_param_value();
        uid id = p ? p->get_uid() : invalid_uid;
        std::memcpy(rec, &v, sizeof v);
        std::memcpy(rec + sizeof v, &id, sizeof id);
    }
    return blob;
}

// Matches get_state: no parameters, no bytes.
uint64_t ccomponent_v1::get_state_size() const {
    int const n = get_parameter_count();
    return n <= 0 ? 0 : state_header_size + uint64_t(n) * state_record_size;
}

// The ring holds undo_slots states, so index i lives in slot i % 32. Only the last 32 written
// indices can be reached. For example, with written_high = 40 the floor is 9, and index 9 is in
// slot 9.
int ccomponent_v1::get_undo_floor() const { return std::max(0, written_high - (undo_slots - 1)); }

// in_undo stays set while set_state runs, so any save_state call made meanwhile returns without
// overwriting the ring.
void ccomponent_v1::undo() {
    in_undo = true;
    if (current > get_undo_floor()) {
        --current;
        set_state(ring[std::size_t(current) % undo_slots], false);
    }
    in_undo = false;
}

// Moves forward only up to top, the last pushed index. A newer push moves top, which discards the
// states after it.
void ccomponent_v1::redo() {
    in_redo = true;
    if (current < top) {
        ++current;
        set_state(ring[std::size_t(current) % undo_slots], false);
    }
    in_redo = false;
}

void ccomponent_v1::save_cancel_state() { cancel_state = get_state(); }

// Records only while an open view exists and no undo or redo is running. The state goes into the
// current index's slot. A push then advances current and makes it top, so redo can no longer reach
// states past it.
void ccomponent_v1::save_state(bool push) {
    if (!view || !view->is_open() || in_undo || in_redo) return;
    ring[std::size_t(current) % undo_slots] = get_state();
    written_high = std::max(written_high, current);
    if (push) {
        ++current;
        top = current;
        count = std::min(current, undo_slots);
    }
}

// The direction flag blocks save_state during the jump. An index outside floor..top is ignored,
// but both flags are still cleared.
void ccomponent_v1::jump_undo_stack(int index) {
    if (index == current) return;
    if (index < current) in_undo = true;
    else in_redo = true;
    if (index <= top && index >= get_undo_floor()) {
        set_state(ring[std::size_t(index) % undo_slots], false);
        current = index;
    }
    in_undo = false;
    in_redo = false;
}

// Only slot 0 is cleared. The other slots become unreachable because top and written_high drop to
// 0.
void ccomponent_v1::flush_state_stack() {
    top = count = current = written_high = 0;
    ring[0].clear();
}

int ccomponent_v1::get_parameter_count() const { return static_cast<int>(parameters.size()); }

std::shared_ptr<iparameter_v1> ccomponent_v1::get_parameter(int index) {
    if (index < 0 || index >= get_parameter_count()) return {};
    return parameters[std::size_t(index)];
}

// A linear search that returns the first parameter with this uid.
std::shared_ptr<iparameter_v1> ccomponent_v1::get_parameter(uid id) {
    for (auto const& p : parameters)
        if (p->get_uid() == id) return p;
    return {};
}

// The name is turned into a uid and looked up by that uid.
std::shared_ptr<iparameter_v1> ccomponent_v1::get_parameter(std::string name) {
    return get_parameter(uid_from_name(name));
}

std::shared_ptr<iview_v1> ccomponent_v1::get_view() { return view; }
void ccomponent_v1::notify(event) {}
void ccomponent_v1::process_pixel(int64_t, int64_t, argb_float const*, argb_float*) {}

// The failure callback may run after open_url returns, so it shares the manual_opening object with
// pending_manual and only sets the atomic flag. idle shows the address later. If open_url fails at
// once, the address is shown right away.
void ccomponent_v1::open_manual() {
    auto* u = iutils::get_instance();
    if (!u) return;
    std::string const url = std::string(maker_web_site) + "/products/tutorials.php" + "?id=" + std::to_string(48);
    auto opening = std::make_shared<manual_opening>();
    opening->url = url;
    opening->view = view;
    if (!u->open_url(url, [opening] { opening->failed.store(true); })) {
        show_manual_address(url);
        return;
    }
    pending_manual = std::move(opening);
}

// The alert is parented to the view's window when the view is a cview_v1 that has a window, and to
// nothing otherwise. Without a host, English is used.
void ccomponent_v1::show_manual_address(std::string const& url) {
    auto* u = iutils::get_instance();
    if (!u) return;
    // No browser could be started: the address, for the user to open by hand.
    language_id const language = host ? host->get_language() : language_id::en;
    void* parent = nullptr;
    if (auto* v = dynamic_cast<cview_v1*>(view.get()))
        if (auto w = v->get_window()) parent = w->get_handle();
    u->alert_box(parent, get_name(),
                 get_localized_string(language,
                                      "{en:The web browser could not be opened. Please open this address by hand:}"
                                      "{de:Der Webbrowser konnte nicht geöffnet werden. Bitte diese Adresse von Hand "
                                      "öffnen:}") +
                     "\n" + url,
                 "");
}

// Polled each idle cycle. The pending request is dropped once its view is gone, was replaced or
// was closed. The address is shown only after the callback has reported a failure.
void ccomponent_v1::idle() {
    if (!pending_manual) return;
    // A later view (the editor opened again) has nothing to do with it.
    auto asked_from = pending_manual->view.lock();
    auto* open_view = dynamic_cast<cview_v1*>(asked_from.get());
    if (asked_from != view || !open_view || !open_view->is_open()) {
        pending_manual.reset();
        return;
    }
    if (!pending_manual->failed.load()) return;
    std::string const url = pending_manual->url;
    pending_manual.reset();
    show_manual_address(url);
}

namespace {

// Returns the first parameter flagged as bypass, or null.
std::shared_ptr<iparameter_v1> find_bypass(std::vector<std::shared_ptr<iparameter_v1>> const& params) {
    for (auto const& p : params)
        if (p->get_flags() & param_flag_bypass) return p;
    return {};
}

}  // namespace

bool ccomponent_v1::has_bypass() { return find_bypass(parameters) != nullptr; }

// The whole value field is zeroed before the bool is set, so that get_bypass finds a defined first
// byte.
void ccomponent_v1::set_bypass(bool on) {
    auto p = find_bypass(parameters);
    if (!p) return;
    param_value v = p->get_param_value();
    std::memset(&v.value, 0, sizeof v.value);
    v.value.b = on;
    p->set_param_value(v, false);
}

bool ccomponent_v1::get_bypass() {
    auto p = find_bypass(parameters);
    if (!p) return false;
    param_value const v = p->get_param_value();
    uint8_t byte;
    // Reads the value's first byte as the flag.
    std::memcpy(&byte, &v.value, 1);
    return byte != 0;
}

// Restores the state captured at the end of initialize.
void ccomponent_v1::reset_to_default() { set_state(default_state, false); }

// The cancel event goes out before the state saved by save_cancel_state is restored. If that state
// was never saved, it is empty and set_state refuses it.
void ccomponent_v1::cancel_effect() {
    send(event_cancel_effect, invalid_uid);
    set_state(cancel_state, false);
}

// By default, unknown records are only reported to the host by their uid.
void ccomponent_v1::handle_unknown_parameter(uid id, param_value const&, bool) {
    send(event_unknown_parameter, id);
}

}  // namespace ov1
