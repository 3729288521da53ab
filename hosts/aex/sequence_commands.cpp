// The life of an instance's sequence data: SequenceSetup makes it with a new
// instance id, SequenceResetup restores a saved or copied state into the
// instance's component (a copy of another live instance's data into one of
// its own), SequenceFlatten writes the current state before the
// host saves or copies it, SequenceSetdown disposes of it.
#include <cstring>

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
        uint64_t const id = component_registry().add_with_new_id(component, in_data->effect_ref);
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

        component = component_registry().find(id);
        if (!component) {
            // A project just opened, or a copy made by another process.
            if (!r.header.magic_ok) return PF_Err_INTERNAL_STRUCT_DAMAGED;
            component = component_registry().add_if_absent(id, make_component());
        }
        // The same instance again (undo, a saved state put back), or data
        // whose instance is gone: its component. A copy of a live
        // instance's data (a duplicate, a paste) gets a component of its
        // own, made from the copied state and registered under a new id once
        // the state is restored.
        bool const own = component_registry().claim(id, in_data->effect_ref);
        if (!own) component = make_component();
        std::vector<uint8_t> state(bytes.begin() + sequence_header_size,
                                   bytes.begin() + sequence_header_size + stored_size);
        auto host = aex_host_of(*component);
        bool restored = false;
        {
            std::lock_guard guard(adapter_mutex());
            if (host) host->clear_legacy_parameters();
            // An edit waiting to be written back stays only when the
            // restored state holds it (the data the last dialog flattened);
            // an older state (an undo) ends its wait, so that the host's
            // value comes in with the next frame.
            std::vector<std::pair<int, param_value>> edits;
            if (host)
                for (int i : host->waiting_params())
                    if (auto p = component->get_parameter(i)) edits.emplace_back(i, p->get_param_value());
            restored = component->set_state(state, true);
            for (auto const& [i, edit] : edits) {
                param_value const now = component->get_parameter(i)->get_param_value();
                if (!param_values_equal(now.type, now.value, edit.value)) host->end_wait(i);
            }
        }
        if (!restored) return PF_Err_INTERNAL_STRUCT_DAMAGED;
        if (!own) id = component_registry().add_with_new_id(component, in_data->effect_ref);
    }

    if (id != r_id || component->get_state_size() != stored_size) {
        std::vector<uint8_t> state;
        {
            std::lock_guard guard(adapter_mutex());
            state = component->get_state();
        }
        if (state.size() > UINT32_MAX) return PF_Err_INTERNAL_STRUCT_DAMAGED;
        if (hs.host_resize_handle(sequence_header_size + state.size(), &h) != PF_Err_NONE || !h)
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        handle_lock lock(hs, h);
        if (!lock.data()) return PF_Err_INTERNAL_STRUCT_DAMAGED;
        write_locked(lock.data(), id, state);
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
    // The component stays registered until GlobalSetdown: copies of this
    // data (undo, a duplicate) may come back with the same id, and the
    // first to come back after this set-down takes it up.
    component_registry().release(found->id, in_data->effect_ref);
    handle_suite(suites).host_dispose_handle(in_data->sequence_data);
    in_data->sequence_data = nullptr;
    out_data->sequence_data = nullptr;
    return PF_Err_NONE;
}

}  // namespace ov1::aex
