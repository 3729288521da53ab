// The After Effects / Premiere Pro adapter inside: the command handlers that
// EntryPointFunc dispatches to, the instance registry, the adapter mutex, the
// colour grid worlds, and how a command finds the component of its instance.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "framework/component.h"
#include "framework/editor_session.h"
#include "hosts/aex/aex_host_interface.h"
#include "hosts/aex/suites.h"
#include "platform/aex/ae_api.h"

namespace ov1 {
class scoped_globals;
}

namespace ov1::aex {

// --- Components and the registry ---------------------------------------------

// A new effect component initialised with its own aex_host_interface.
std::shared_ptr<icomponent_v1> make_component();
// The same for a component that stands in for one of this process (the
// component of a copy of an instance's sequence data, or the one rendering
// an instance's frames while its dialog is open): the theme folder, which
// the first one read, is not read again.
std::shared_ptr<icomponent_v1> make_stand_in_component();

// One sequence of an instance: the host's reference of the effect instance
// (in_data->effect_ref) with the handle of the sequence data. The host keeps
// both for a sequence across its commands; a copy of the data (a duplicate,
// a paste, a render thread's copy) comes in another handle, and a duplicate
// or a paste also under another effect_ref. Only compared, never followed.
struct sequence_key {
    void const* ref = nullptr;
    void const* handle = nullptr;
    auto operator<=>(sequence_key const&) const = default;
};
sequence_key sequence_of(PF_InData const* in_data, PF_Handle handle);

// The live component of every effect instance, keyed by the 64-bit id stored
// in the instance's sequence data, with the sequences that hold it. The id
// in the data alone cannot tell an instance from a copy of it: the holders
// do. A component stays registered while a sequence holds it; the set-down
// of the last one drops it, and data that comes back later (an undo, a
// paste) makes one again from the state it carries. The host calls commands
// from several threads, so every access takes the registry's own lock (held
// only for the map, never while a component works).
class instance_registry {
public:
    instance_registry();

    std::shared_ptr<icomponent_v1> find(uint64_t id) const;
    // Registers the component under a fresh random id that no registered
    // instance has, held by `holder`, and returns the id.
    uint64_t add_with_new_id(std::shared_ptr<icomponent_v1> component, sequence_key holder);
    // Registers the component under id, held by no sequence yet, unless a
    // component is registered there already; returns the one registered
    // under id afterwards.
    std::shared_ptr<icomponent_v1> add_if_absent(uint64_t id, std::shared_ptr<icomponent_v1> component);

    enum class claim_result {
        absent,     // nothing is registered under the id
        held,       // the sequence holds the id (now)
        elsewhere,  // other sequences hold it: the sequence's data is a copy
    };
    // Lets `holder` hold the registered id when it holds it already, when no
    // sequence holds it, or, with `by_its_instance`, when only sequences of
    // its own instance (its effect_ref, or a null one) hold it. `registered`
    // receives the component registered under the id, if any.
    claim_result claim(uint64_t id, sequence_key holder, bool by_its_instance,
                       std::shared_ptr<icomponent_v1>& registered);
    // The sequence `from` holds the id as `to` from now on (its handle was
    // replaced by a resize).
    void move_holder(uint64_t id, sequence_key from, sequence_key to);
    // `holder` lets go of the id (its sequence data is set down). The
    // component is handed back when no sequence holds it any longer and it
    // left the registry, for the caller to drop outside the lock.
    std::shared_ptr<icomponent_v1> release(uint64_t id, sequence_key holder);
    // Empties the registry and hands its components over, in ascending id
    // order.
    std::map<uint64_t, std::shared_ptr<icomponent_v1>> take_all();
    std::size_t size() const;

private:
    struct entry {
        std::shared_ptr<icomponent_v1> component;
        std::vector<sequence_key> holders;
    };
    mutable std::mutex mutex;
    std::map<uint64_t, entry> components;
    std::mt19937_64 random;
};

instance_registry& component_registry();

// Held by SequenceResetup around a state restore, by FrameSetup around the
// parameter push and the LUT rebuild, and by Render for the whole command.
std::mutex& adapter_mutex();

// --- Threads ----------------------------------------------------------------------

// The host sends the user-interface commands (DO_DIALOG, USER_CHANGED_PARAM,
// UPDATE_PARAMS_UI) on its main thread only, never on a render thread. The
// adapter notes the threads they come on; a thread known not to be one of
// them once one is known is a render thread, whose sequence set-ups are the
// copies of an instance's data that a render works with. Forgotten at
// GlobalSetdown.
void note_user_interface_thread();
bool on_render_thread();
void forget_user_interface_threads();

// --- Finding an instance -------------------------------------------------------

struct instance {
    std::shared_ptr<icomponent_v1> component;
    uint64_t id = 0;
};

// The instance of in_data's sequence data, read through the handle without
// locking it. Empty for a missing handle, damaged data or an unregistered id.
std::optional<instance> find_instance(suite_handler& suites, PF_InData* in_data);

// The same with the handle locked for as long as the returned object lives.
struct locked_instance {
    std::unique_ptr<handle_lock> lock;
    instance found;
};
std::optional<locked_instance> find_instance_locked(suite_handler& suites, PF_InData* in_data);

// The component's host object when it is this adapter's.
std::shared_ptr<aex_host_interface> aex_host_of(icomponent_v1& component);

// --- Colour grid -----------------------------------------------------------------

// 18 steps per channel, 5832 colours, blue varying fastest.
inline constexpr int grid_steps = 18;
inline constexpr int grid_colours = grid_steps * grid_steps * grid_steps;

// Channel value of grid step k: (15 k) / 255 in single precision.
float grid_value(int step);

struct grid_worlds {
    AEGP_WorldH grid = nullptr;       // the grid colours, 32-bit float, 5832 x 1
    AEGP_WorldH converted = nullptr;  // the grid in a viewer's space
};
grid_worlds get_grid_worlds();

// --- Command handlers ---------------------------------------------------------------

PF_Err About(PF_InData* in_data, PF_OutData* out_data);
PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err GlobalSetdown(PF_InData* in_data, PF_OutData* out_data);
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err SequenceResetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err SequenceFlatten(PF_InData* in_data, PF_OutData* out_data);
PF_Err SequenceSetdown(PF_InData* in_data, PF_OutData* out_data);
PF_Err DoDialog(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
PF_Err FrameSetup(PF_InData* in_data, PF_ParamDef* params[]);
PF_Err Render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err FrameSetdown(PF_InData* in_data);
PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                        PF_UserChangedParamExtra* extra);
PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);

PF_Err SynchronizeComponentParameter(PF_InData* in_data, PF_ParamDef* param);
PF_Err SynchronizeHostParameters(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);

// Pushes one host parameter's value into the component (from the host). An
// edit not written back yet stays while the host's value is the one it
// replaced; another value wins and ends its wait (aex_host_interface::
// keeps_edit). Every push below does the same.
void push_host_value(icomponent_v1& component, PF_ParamDef const& param);
// The same, but only when it differs from the component's value; true when
// it was pushed.
bool push_changed_host_value(icomponent_v1& component, PF_ParamDef const& param);
// Pushes the host values of a command's parameters (params[i + 1] for
// component parameter i) into the component; nothing without params. The
// caller holds adapter_mutex.
void push_host_values(icomponent_v1& component, PF_ParamDef* params[]);
// A user-interface command reached the component: the edits its copied data
// carried from another instance (for a render thread's copy, which never gets
// one) wait no longer, and the command's host values of them come in. Such
// a command makes it an instance of its own, whose parameters are the
// host's. Takes adapter_mutex.
void drop_carried_edits(icomponent_v1& component, PF_ParamDef* params[]);

// --- Frames while the options dialog is open -----------------------------------------

// From the opening of an instance's options dialog to the end of its
// write-back, the host's frames of the instance (of whatever time, on any
// thread) render through a stand-in component, brought in step with the
// instance's own before each frame: its theme, its values and its edits
// waiting to be written back. The frame's values go into the stand-in alone,
// so that the component the dialog edits keeps the values the dialog was
// given, and its edits.
void dialog_frames_begin(icomponent_v1& instance);
void dialog_frames_end(icomponent_v1& instance);
// The component that renders a frame of `instance`: the instance's own, or
// while its dialog is open the stand-in (made at the first such frame), put
// in step with the instance first. The caller holds adapter_mutex.
std::shared_ptr<icomponent_v1> frame_component(std::shared_ptr<icomponent_v1> const& instance);

// --- Options dialog -------------------------------------------------------------------

// What runs while the options dialog is open, between acquiring the host
// services and writing the changes back: the modal editor unless another
// session is installed (an empty runner puts the editor back).
struct dialog_session {
    icomponent_v1& component;
    aex_host_interface& host;
    scoped_globals& globals;
    PF_InData* in_data;
    // How the modal editor ended; set by run_modal_editor.
    editor_end end = editor_end::closed;
    // Asked before each preview buffer is allocated (tests).
    preview_allocation_hook preview_allocation;
};
using dialog_runner = std::function<void(dialog_session&)>;
void set_dialog_runner(dialog_runner runner);

// The effect's editor in a window of its own, modal over the host window,
// with a live preview of the input frame; returns when the user closed it.
// Without a display it logs one line and returns at once. Nothing thrown
// while the editor runs leaves it: it is logged and the editor closes.
void run_modal_editor(dialog_session& session);

// The source preview of an input world and a result preview of its size;
// false, with both empty, when the world gives no preview.
bool make_previews(PF_EffectWorld const& input, image& source, image& result,
                   preview_allocation_hook const& allocation = {});

// One preview pass: render set-up, the rows of the source preview through
// the effect into the result preview in parallel, the rendered result handed
// to the editor, render set-down. Without previews only the events are sent.
void render_preview(icomponent_v1& component, ihost_v1& host, std::shared_ptr<image> const& source,
                    std::shared_ptr<image> const& result);

// Remembers the host's main window when none is known yet and the host
// gives one (its platform data), for the editor to stay above.
void cache_host_window(PF_InData* in_data);

// --- Texts ----------------------------------------------------------------------------

// Copies text into a host text field of capacity bytes (terminating zero
// included), cut at a character boundary when it does not fit.
void copy_bounded(char* field, std::size_t capacity, std::string const& text);
// The text cut to at most max_bytes without splitting a UTF-8 character.
std::string cut_utf8(std::string const& text, std::size_t max_bytes);

}  // namespace ov1::aex
