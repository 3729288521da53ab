// The life of an instance's sequence data: SequenceSetup makes it with a new
// instance id, SequenceResetup restores a saved or copied state into the
// instance's component (a copy of another live instance's data into one of
// its own), SequenceFlatten writes the current state before the host saves
// or copies it, SequenceSetdown disposes of it and drops the component once
// no sequence holds it.
//
// Copies come three ways. A duplicate or a paste is a new instance: a
// component of its own, made from the copied state. A render thread's copy
// (the host hands each render thread a copy of the data when a render
// begins, under an effect_ref it does not document: a fresh one, one used
// before, or the instance's own) renders what its instance renders: a
// component of its own too, with the instance's edits waiting to be written
// back, which its set-down drops again. Neither costs a read of the theme
// folder, and neither ever changes the instance's component, its waiting
// edits or its id.
#include <cstring>

#include "effect/sorvane.h"
#include "framework/localized_text.h"
#include "framework/log.h"
#include "hosts/aex/adapter.h"
#include "hosts/aex/sequence_data.h"

namespace ov1::aex {

namespace {

constexpr char const legacy_parameters_text[] =
    "{en:Parameters from $plugin can't be converted. Your image could look wrong. Please use the version of $plugin "
    "you used to store the project or put a fresh instance to the clip. You can use the presets in the GUI to convert "
    "your settings.}{de:Die Einstellungen der alten $plugin Version konnten nicht geladen werden. Bitte nutze die alte "
    "Version oder ziehe eine neue Instanz des Plugins auf den Clip. Du kannst die Presets in der GUI verwenden um die "
    "Einstellungen zu konvertieren.}";

std::string replace_all(std::string text, std::string const& from, std::string const& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Writes the header and the whole state into a locked handle of exactly the
// right size.
void write_locked(void* data, uint64_t id, std::vector<uint8_t> const& state) {
    write_sequence_data({static_cast<uint8_t*>(data), sequence_header_size + state.size()}, id, state);
}

// Restores a saved or copied state into the component, under adapter_mutex.
// The edits waiting in `waits_of` (the component itself, or the instance a
// render thread's copy is made of) wait in the component afterwards only
// where the restored state holds them: the data the last dialog flattened
// holds its edits, while an older state (an undo) does not, and the host's
// value comes in with the next frame. A render thread's copy takes its
// instance's theme as the instance has it when the state names it, rather
// than reading it again from the state, or taking the collection's.
bool restore(icomponent_v1& component, std::vector<uint8_t>& state, icomponent_v1* waits_of) {
    auto const host = aex_host_of(component);
    auto const source = waits_of ? aex_host_of(*waits_of) : nullptr;
    struct carried {
        int index;
        param_value replaced;
        param_value edit;
    };
    std::lock_guard guard(adapter_mutex());
    if (host) host->clear_legacy_parameters();
    std::vector<carried> edits;
    if (source)
        for (auto const& w : source->waiting_edits())
            if (auto p = waits_of->get_parameter(w.index)) edits.push_back({w.index, w.replaced, p->get_param_value()});
    auto* const copy = waits_of && waits_of != &component ? dynamic_cast<sorvane*>(&component) : nullptr;
    auto* const instance = copy ? dynamic_cast<sorvane*>(waits_of) : nullptr;
    bool const restored = instance ? copy->set_state_with_theme(state, instance->get_current_theme())
                                   : component.set_state(state, true);
    if (!restored) return false;
    if (!host) return true;
    for (auto const& e : edits) {
        auto const p = component.get_parameter(e.index);
        if (!p) continue;
        param_value const now = p->get_param_value();
        bool const held = param_values_equal(now.type, now.value, e.edit.value);
        if (waits_of == &component) {
            if (!held) host->end_wait(e.index);
        } else if (held) {
            host->add_wait(e.index, e.replaced);
        }
    }
    return true;
}

}  // namespace

PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data) {
    suite_handler suites(in_data->pica_basicP);
    auto const& hs = handle_suite(suites);
    auto component = make_component();
    std::vector<uint8_t> const state = component->get_state();
    if (state.size() > UINT32_MAX) return PF_Err_INTERNAL_STRUCT_DAMAGED;

    PF_Handle h = hs.host_new_handle(sequence_header_size + state.size());
    if (!h) return PF_Err_OUT_OF_MEMORY;
    {
        handle_lock lock(hs, h);
        if (!lock.data()) {
            hs.host_dispose_handle(h);
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
        // Header and state at once: a resetup or a save before the first
        // flatten finds complete data.
        uint64_t const id = component_registry().add_with_new_id(component, sequence_of(in_data, h));
        write_locked(lock.data(), id, state);
    }
    // The editor stays above the host's main window once it is known.
    cache_host_window(in_data);
    out_data->sequence_data = h;
    return PF_Err_NONE;
}

PF_Err SequenceResetup(PF_InData* in_data, PF_OutData* out_data) {
    suite_handler suites(in_data->pica_basicP);
    auto const& hs = handle_suite(suites);
    PF_Handle h = in_data->sequence_data;
    if (!h) return PF_Err_INTERNAL_STRUCT_DAMAGED;

    std::shared_ptr<icomponent_v1> component;
    uint64_t id = 0;
    uint64_t r_id = 0;  // the id the data came with
    uint32_t stored_size = 0;
    {
        handle_lock lock(hs, h);
        if (!lock.data()) {
            lock.unlock();
            return SequenceSetup(in_data, out_data);
        }
        auto const size = static_cast<std::size_t>(hs.host_get_handle_size(h));
        std::span<uint8_t const> const bytes(static_cast<uint8_t const*>(lock.data()), size);
        sequence_read const r = read_sequence_header(bytes);
        if (!r.ok) {
            log_line("Sorvane: " + r.error);
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
        id = r_id = r.header.instance_id;
        stored_size = r.header.state_size;
        std::vector<uint8_t> state(bytes.begin() + sequence_header_size,
                                   bytes.begin() + sequence_header_size + stored_size);

        // This sequence again, its instance's data put back (a restore, an
        // undo), or data whose component nothing holds: the component
        // registered under the id. A render thread's copy never restores
        // into it, whatever effect_ref it comes with.
        sequence_key const self = sequence_of(in_data, h);
        bool const render_copy = on_render_thread();
        std::shared_ptr<icomponent_v1> registered;
        auto claimed = component_registry().claim(id, self, !render_copy, registered);
        if (claimed == instance_registry::claim_result::absent) {
            // A project just opened, data that comes back once nothing held
            // its component any longer, or a copy made by another process.
            if (!r.header.magic_ok) return PF_Err_INTERNAL_STRUCT_DAMAGED;
            component_registry().add_if_absent(id, make_component());
            claimed = component_registry().claim(id, self, !render_copy, registered);
        }
        if (claimed == instance_registry::claim_result::held) {
            component = registered;
            if (!restore(*component, state, component.get())) return PF_Err_INTERNAL_STRUCT_DAMAGED;
        } else {
            // A copy of a live instance's data gets a component of its own,
            // made from the copied state and registered under a new id once
            // the state is restored. A render thread's copy takes the
            // instance's waiting edits along, so that it renders what the
            // instance renders; a duplicate or a paste takes the host's
            // values, as its parameters are the host's copies.
            component = make_stand_in_component();
            if (!restore(*component, state, render_copy ? registered.get() : nullptr))
                return PF_Err_INTERNAL_STRUCT_DAMAGED;
            id = component_registry().add_with_new_id(component, self);
        }
    }

    uint64_t const state_size = component->get_state_size();
    if (state_size != stored_size) {
        std::vector<uint8_t> state;
        {
            std::lock_guard guard(adapter_mutex());
            state = component->get_state();
        }
        if (state.size() > UINT32_MAX) return PF_Err_INTERNAL_STRUCT_DAMAGED;
        PF_Handle const before = h;
        if (hs.host_resize_handle(sequence_header_size + state.size(), &h) != PF_Err_NONE || !h)
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        if (h != before) component_registry().move_holder(id, sequence_of(in_data, before), sequence_of(in_data, h));
        handle_lock lock(hs, h);
        if (!lock.data()) return PF_Err_INTERNAL_STRUCT_DAMAGED;
        write_locked(lock.data(), id, state);
    } else if (id != r_id) {
        // The copied state stays as it came; only the id is the copy's own.
        handle_lock lock(hs, h);
        if (!lock.data()) return PF_Err_INTERNAL_STRUCT_DAMAGED;
        write_sequence_id(lock.data(), id);
    }

    auto host = component->get_host();
    if (host && host->has_legacy_parameters()) {
        std::string const text = get_localized_string(
            host->get_language(), replace_all(legacy_parameters_text, "$plugin", component->get_name()));
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        copy_bounded(out_data->return_msg, sizeof out_data->return_msg, text);
    }
    out_data->sequence_data = h;
    return PF_Err_NONE;
}

PF_Err SequenceFlatten(PF_InData* in_data, PF_OutData* out_data) {
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance(suites, in_data);
    if (!found) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    std::vector<uint8_t> state;
    {
        // Away from a render thread pushing values into the same component.
        std::lock_guard guard(adapter_mutex());
        state = found->component->get_state();
    }

    // Read the header again after get_state: the data is checked against the
    // handle's size as it is now.
    PF_Handle const h = in_data->sequence_data;
    auto const& hs = handle_suite(suites);
    auto* data = static_cast<uint8_t*>(*h);
    auto const size = static_cast<std::size_t>(hs.host_get_handle_size(h));
    sequence_read const r = read_sequence_header({data, size});
    if (!r.ok || r.header.state_size != state.size()) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (!state.empty()) std::memcpy(data + sequence_header_size, state.data(), state.size());
    out_data->sequence_data = h;
    return PF_Err_NONE;
}

PF_Err SequenceSetdown(PF_InData* in_data, PF_OutData* out_data) {
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance(suites, in_data);
    if (!found) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    // The component goes with the last sequence that holds it; data that
    // comes back later (an undo, a paste) makes one again from its state.
    component_registry().release(found->id, sequence_of(in_data, in_data->sequence_data));
    handle_suite(suites).host_dispose_handle(in_data->sequence_data);
    in_data->sequence_data = nullptr;
    out_data->sequence_data = nullptr;
    return PF_Err_NONE;
}

}  // namespace ov1::aex
