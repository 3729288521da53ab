// EntryPointFunc and the adapter-wide state: command dispatch with its one
// error boundary, the instance registry, the adapter mutex, the colour grid
// worlds, and the global commands About, GlobalSetup and GlobalSetdown.
#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "effect/sorvane.h"
#include "framework/log.h"
#include "framework/random_ids.h"
#include "hosts/aex/adapter.h"
#include "hosts/aex/sequence_data.h"

namespace ov1 {
// This build's part of the component's reverse-DNS identifier.
extern char const* const com_identifier_suffix = "sorvanepremiereae";
}  // namespace ov1

namespace ov1::aex {

// --- Components and the registry ---------------------------------------------

namespace {

// Each component gets its own host object, which holds the component only weakly, and is
// initialised with it before being handed out.
std::shared_ptr<icomponent_v1> initialised(std::shared_ptr<icomponent_v1> component) {
    std::shared_ptr<ihost_v1> host = std::make_shared<aex_host_interface>(std::weak_ptr<icomponent_v1>(component));
    component->initialize(host);
    return component;
}

}  // namespace

std::shared_ptr<icomponent_v1> make_component() { return initialised(std::make_shared<sorvane>()); }

// The same effect built with false, through the same initialisation as make_component.
std::shared_ptr<icomponent_v1> make_stand_in_component() { return initialised(std::make_shared<sorvane>(false)); }

sequence_key sequence_of(PF_InData const* in_data, PF_Handle handle) {
    // An instance's sequence data is named by its effect_ref together with the handle, so two
    // handles of one effect are different holders.
    return {static_cast<void const*>(in_data->effect_ref), static_cast<void const*>(handle)};
}

instance_registry::instance_registry() : random(make_seeded_id_generator()) {}

std::shared_ptr<icomponent_v1> instance_registry::find(uint64_t id) const {
    std::lock_guard lock(mutex);
    auto it = components.find(id);
    return it == components.end() ? nullptr : it->second.component;
}

uint64_t instance_registry::add_with_new_id(std::shared_ptr<icomponent_v1> component, sequence_key holder) {
    std::lock_guard lock(mutex);
    uint64_t id = 0;
    // Zero is kept free so that zeroed data never names an instance.
    do id = random();
    while (id == 0 || components.count(id) != 0);
    components.emplace(id, entry{std::move(component), {holder}});
    return id;
}

std::shared_ptr<icomponent_v1> instance_registry::add_if_absent(uint64_t id, std::shared_ptr<icomponent_v1> component) {
    std::lock_guard lock(mutex);
    // operator[] makes an entry with no holders when the id is new; an entry that already has a
    // component keeps it, and that one is returned.
    auto& slot = components[id];
    if (!slot.component) slot.component = std::move(component);
    return slot.component;
}

instance_registry::claim_result instance_registry::claim(uint64_t id, sequence_key holder, bool by_its_instance,
                                                        std::shared_ptr<icomponent_v1>& registered) {
    std::lock_guard lock(mutex);
    // Cleared first so every absent result leaves registered null.
    registered = nullptr;
    auto it = components.find(id);
    if (it == components.end() || !it->second.component) return claim_result::absent;
    registered = it->second.component;
    auto& holders = it->second.holders;
    // A holder already listed is held again without being added twice.
    if (std::find(holders.begin(), holders.end(), holder) != holders.end()) return claim_result::held;
    // A null effect_ref tells no instance apart.
    bool const same_instance = std::all_of(holders.begin(), holders.end(), [&](sequence_key const& h) {
        // Two holders count as one instance when their refs match or either ref is null.
        return h.ref == holder.ref || !h.ref || !holder.ref;
    });
    // A holder joins an empty entry unconditionally; otherwise only when the caller claims for its
    // own instance and every holder shares its instance.
    if (!holders.empty() && !(by_its_instance && same_instance)) return claim_result::elsewhere;
    holders.push_back(holder);
    return claim_result::held;
}

void instance_registry::move_holder(uint64_t id, sequence_key from, sequence_key to) {
    std::lock_guard lock(mutex);
    auto it = components.find(id);
    if (it == components.end()) return;
    // Every occurrence of from is rewritten; an unknown id or holder changes nothing.
    std::replace(it->second.holders.begin(), it->second.holders.end(), from, to);
}

std::shared_ptr<icomponent_v1> instance_registry::release(uint64_t id, sequence_key holder) {
    std::lock_guard lock(mutex);
    auto it = components.find(id);
    if (it == components.end()) return nullptr;
    auto& holders = it->second.holders;
    auto const h = std::find(holders.begin(), holders.end(), holder);
    // The component is handed back only when the last holder leaves; a release by a non-holder or
    // with holders left returns null.
    if (h == holders.end()) return nullptr;
    holders.erase(h);
    if (!holders.empty()) return nullptr;
    std::shared_ptr<icomponent_v1> released = std::move(it->second.component);
    components.erase(it);
    return released;
}

std::map<uint64_t, std::shared_ptr<icomponent_v1>> instance_registry::take_all() {
    std::lock_guard lock(mutex);
    std::map<uint64_t, std::shared_ptr<icomponent_v1>> taken;
    // The registry is emptied under the lock and the components are returned, so the caller can
    // terminate them without holding it.
    for (auto& [id, e] : std::exchange(components, {})) taken.emplace(id, std::move(e.component));
    return taken;
}

std::size_t instance_registry::size() const {
    std::lock_guard lock(mutex);
    return components.size();
}

instance_registry& component_registry() {
    // Function-local statics are built on first use, so every caller shares one registry and one
    // mutex whatever the initialisation order.
    static instance_registry registry;
    return registry;
}

std::mutex& adapter_mutex() {
    static std::mutex mutex;
    return mutex;
}

// --- Threads ----------------------------------------------------------------------

namespace {

std::mutex ui_threads_mutex;
std::vector<std::thread::id> ui_threads;  // a handful at most: the host has one main thread

}  // namespace

void note_user_interface_thread() {
    std::thread::id const self = std::this_thread::get_id();
    std::lock_guard lock(ui_threads_mutex);
    if (std::find(ui_threads.begin(), ui_threads.end(), self) == ui_threads.end()) ui_threads.push_back(self);
}

bool on_render_thread() {
    std::thread::id const self = std::this_thread::get_id();
    std::lock_guard lock(ui_threads_mutex);
    // False until some UI command has run; afterwards every thread not seen on one of those
    // commands counts as a render thread.
    return !ui_threads.empty() && std::find(ui_threads.begin(), ui_threads.end(), self) == ui_threads.end();
}

void forget_user_interface_threads() {
    std::lock_guard lock(ui_threads_mutex);
    ui_threads.clear();
}

std::shared_ptr<aex_host_interface> aex_host_of(icomponent_v1& component) {
    return std::dynamic_pointer_cast<aex_host_interface>(component.get_host());
}

// --- Finding an instance -------------------------------------------------------

namespace {

std::optional<instance> instance_in(void const* data, A_HandleSize size) {
    if (!data) return std::nullopt;
    // Only data whose header reads correctly and whose id is registered yields an instance; zeroed
    // data finds none because id zero is never handed out.
    sequence_read const r = read_sequence_header({static_cast<uint8_t const*>(data), static_cast<std::size_t>(size)});
    if (!r.ok) return std::nullopt;
    auto component = component_registry().find(r.header.instance_id);
    if (!component) return std::nullopt;
    return instance{std::move(component), r.header.instance_id};
}

}  // namespace

std::optional<instance> find_instance(suite_handler& suites, PF_InData* in_data) {
    PF_Handle const h = in_data->sequence_data;
    if (!h) return std::nullopt;
    auto const& hs = handle_suite(suites);
    return instance_in(*h, hs.host_get_handle_size(h));
}

std::optional<locked_instance> find_instance_locked(suite_handler& suites, PF_InData* in_data) {
    PF_Handle const h = in_data->sequence_data;
    if (!h) return std::nullopt;
    auto const& hs = handle_suite(suites);
    // The handle stays locked for as long as the returned locked_instance lives; on any failure
    // the lock is dropped before returning.
    auto lock = std::make_unique<handle_lock>(hs, h);
    if (!lock->data()) return std::nullopt;
    auto found = instance_in(lock->data(), hs.host_get_handle_size(h));
    if (!found) return std::nullopt;
    return locked_instance{std::move(lock), std::move(*found)};
}

// --- Colour grid -----------------------------------------------------------------

namespace {

std::mutex grid_mutex;
grid_worlds grid_state;

constexpr float one_255th = 1.0f / 255.0f;
static_assert(std::bit_cast<uint32_t>(one_255th) == 0x3B808081u);

}  // namespace

// Step 0 gives 0.0, each step adds 15/255, and step 17 reaches 1.0.
float grid_value(int step) { return static_cast<float>(15 * step) * one_255th; }

grid_worlds get_grid_worlds() {
    std::lock_guard lock(grid_mutex);
    return grid_state;
}

namespace {

// Gives the grid worlds back. The world suite is acquired before anything is
// taken from the adapter's books, and a world leaves them only once the host
// disposed it: without the suite (516 thrown) or a failed disposal the
// handles stay for a later set-down.
void dispose_grid_worlds(suite_handler& suites) {
    // Returns before asking for the world suite when nothing is held, so no suite lookup happens
    // in that case.
    if (grid_worlds const now = get_grid_worlds(); !now.grid && !now.converted) return;
    auto const& worlds = suites.get<AEGP_WorldSuite3>(kAEGPWorldSuite, kAEGPWorldSuiteVersion3);
    std::lock_guard lock(grid_mutex);
    // Each world is disposed on its own; one that fails stays non-null while the other can still
    // be cleared.
    for (AEGP_WorldH* h : {&grid_state.grid, &grid_state.converted})
        if (*h && worlds.AEGP_Dispose && worlds.AEGP_Dispose(*h) == A_Err_NONE) *h = nullptr;
}

void create_grid_worlds(suite_handler& suites) {
    auto const& worlds = suites.get<AEGP_WorldSuite3>(kAEGPWorldSuite, kAEGPWorldSuiteVersion3);
    grid_worlds made;
    // Failures are not reported: without the worlds the colour conversions
    // simply report no conversion.
    if (worlds.AEGP_New(0, AEGP_WorldType_32, grid_colours, 1, &made.grid) != A_Err_NONE) made.grid = nullptr;
    if (worlds.AEGP_New(0, AEGP_WorldType_32, grid_colours, 1, &made.converted) != A_Err_NONE) made.converted = nullptr;
    PF_PixelFloat* base = nullptr;
    if (made.grid && worlds.AEGP_GetBaseAddr32(made.grid, &base) == A_Err_NONE && base) {
        // Fills the grid in red-major order, so pixel (r, g, b) lands at index (r * grid_steps +
        // g) * grid_steps + b, each with alpha 1.
        int i = 0;
        for (int r = 0; r < grid_steps; ++r)
            for (int g = 0; g < grid_steps; ++g)
                for (int b = 0; b < grid_steps; ++b) base[i++] = {1.0f, grid_value(r), grid_value(g), grid_value(b)};
    }
    std::lock_guard lock(grid_mutex);
    // Worlds an earlier set-down could not give back are kept, not lost.
    if (!grid_state.grid) grid_state.grid = made.grid;
    else if (made.grid) worlds.AEGP_Dispose(made.grid);
    if (!grid_state.converted) grid_state.converted = made.converted;
    else if (made.converted) worlds.AEGP_Dispose(made.converted);
}

}  // namespace

// --- Host window -------------------------------------------------------------------

void cache_host_window(PF_InData* in_data) {
    void* known = nullptr;
    // Once a window is cached the host is not asked again.
    if (aex_host_interface::get_cached_host_window(&known)) return;
    if (!in_data || !in_data->utils || !in_data->utils->get_platform_data) return;
    void* main_window = nullptr;
    // Only a successful call that returns a non-null window is cached; any failure leaves the
    // cache empty for a later try.
    if (in_data->utils->get_platform_data(in_data->effect_ref, PF_PlatData_MAIN_WND, &main_window) == PF_Err_NONE &&
        main_window)
        aex_host_interface::set_cached_host_window(main_window);
}

// --- Texts ----------------------------------------------------------------------------

std::string cut_utf8(std::string const& text, std::size_t max_bytes) {
    // Cuts at a byte count without splitting a character: "aé" is three bytes, and with max_bytes
    // 2 the byte at 2 is a continuation byte, so end falls back to 1 and "a" is returned.
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    // Step back over continuation bytes so no character is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void copy_bounded(char* field, std::size_t capacity, std::string const& text) {
    // With zero capacity nothing is written, not even the terminator; otherwise at most capacity -
    // 1 bytes plus a zero.
    if (capacity == 0) return;
    std::string const cut = cut_utf8(text, capacity - 1);
    std::memcpy(field, cut.data(), cut.size());
    field[cut.size()] = '\0';
}

namespace {

std::string version_text(version_info v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.bugfix) + "." +
           std::to_string(v.build);
}

// Writes text into return_msg through the host's sprintf when it has one.
void write_return_msg(PF_InData* in_data, PF_OutData* out_data, std::string const& text) {
    // The text is cut to fit before either path, so "%s" never writes past return_msg.
    std::string const cut = cut_utf8(text, sizeof out_data->return_msg - 1);
    if (in_data->utils && in_data->utils->ansi.sprintf)
        in_data->utils->ansi.sprintf(out_data->return_msg, "%s", cut.c_str());
    else
        copy_bounded(out_data->return_msg, sizeof out_data->return_msg, cut);
}

}  // namespace

// --- Global commands ---------------------------------------------------------------

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
    // A fresh component is made only for its texts and terminated before returning; the host name
    // comes from the executable name read by its host object.
    auto component = make_component();
    auto host = component->get_host();
    std::string const text = component->get_name() + " " + version_text(component->get_version()) + "\n" +
                             component->get_vendor() + "\n" + "Host: " + host->get_name() + " " +
                             version_text(host->get_version());
    write_return_msg(in_data, out_data, text);
    component->terminate();
    return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data) {
    version_info v{};
    {
        // A throwaway effect is built only to read its version and is destroyed at the end of the
        // block.
        sorvane probe;
        v = probe.get_version();
    }
    // The build number goes in the last argument and the stage is 0.
    out_data->my_version = PF_VersionWord(v.major, v.minor, v.bugfix, 0, v.build);
    out_data->out_flags = PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING | PF_OutFlag_I_DO_DIALOG |
                          PF_OutFlag_PIX_INDEPENDENT | PF_OutFlag_CUSTOM_UI | PF_OutFlag_DEEP_COLOR_AWARE |
                          PF_OutFlag_SEND_UPDATE_PARAMS_UI;
    out_data->out_flags2 = PF_OutFlag2_DOESNT_NEED_EMPTY_PIXELS |
                           PF_OutFlag2_PPRO_DO_NOT_CLONE_SEQUENCE_DATA_FOR_RENDER |
                           PF_OutFlag2_SUPPORTS_THREADED_RENDERING | PF_OutFlag2_MUTABLE_RENDER_SEQUENCE_DATA_SLOWER;
    // Only After Effects gets the grid worlds; any other host leaves host_type as it was.
    if (in_data->appl_id == PF_APPL_ID_AFTER_EFFECTS) {
        aex_host_interface::host_type.store(host_after_effects);
        suite_handler suites(in_data->pica_basicP);
        dispose_grid_worlds(suites);  // a second set-up replaces the first one's worlds
        create_grid_worlds(suites);
    } else if (in_data->appl_id == PF_APPL_ID_PREMIERE_PRO) {
        aex_host_interface::host_type.store(host_premiere_pro);
    }
    return PF_Err_NONE;
}

PF_Err GlobalSetdown(PF_InData* in_data, PF_OutData*) {
    // A missing world suite throws a PF_Err, which is swallowed here so the registry below is
    // still emptied.
    try {
        suite_handler suites(in_data->pica_basicP);
        dispose_grid_worlds(suites);
    } catch (PF_Err) {
        // Without the world suite the worlds cannot be given back now; they
        // stay in the books for the next set-up or set-down.
    }
    // Each registered component is terminated outside the registry's lock, and the registry is
    // left empty.
    for (auto& [id, component] : component_registry().take_all())
        if (component) component->terminate();
    // After this, on_render_thread is false everywhere until a UI command notes a thread again.
    forget_user_interface_threads();
    return PF_Err_NONE;
}

}  // namespace ov1::aex

// --- Entry point -------------------------------------------------------------------

namespace {

using namespace ov1::aex;

PF_Err dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                void* extra) {
    // Noted before dispatch, so the command's own code already sees this thread as a UI thread.
    if (cmd == PF_Cmd_DO_DIALOG || cmd == PF_Cmd_USER_CHANGED_PARAM || cmd == PF_Cmd_UPDATE_PARAMS_UI)
        note_user_interface_thread();
    switch (cmd) {
    case PF_Cmd_ABOUT: return About(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP: return GlobalSetup(in_data, out_data);
    // Set-down's result is ignored and success is always reported.
    case PF_Cmd_GLOBAL_SETDOWN: GlobalSetdown(in_data, out_data); return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP: return ParamsSetup(in_data, out_data, params, output);
    case PF_Cmd_SEQUENCE_SETUP: return SequenceSetup(in_data, out_data);
    case PF_Cmd_SEQUENCE_RESETUP: return SequenceResetup(in_data, out_data);
    case PF_Cmd_SEQUENCE_FLATTEN: return SequenceFlatten(in_data, out_data);
    case PF_Cmd_SEQUENCE_SETDOWN: return SequenceSetdown(in_data, out_data);
    case PF_Cmd_DO_DIALOG: return DoDialog(in_data, out_data, params);
    case PF_Cmd_FRAME_SETUP: return FrameSetup(in_data, params);
    case PF_Cmd_RENDER: return Render(in_data, params, output);
    case PF_Cmd_FRAME_SETDOWN: return FrameSetdown(in_data);
    case PF_Cmd_USER_CHANGED_PARAM:
        // The handler's result is discarded; this command always reports success.
        UserChangedParam(in_data, out_data, params, output, static_cast<PF_UserChangedParamExtra*>(extra));
        return PF_Err_NONE;
    case PF_Cmd_UPDATE_PARAMS_UI: return UpdateParamsUI(in_data, out_data, params);
    }
    // Commands not listed are accepted as successful with nothing done.
    return PF_Err_NONE;
}

}  // namespace

extern "C" PF_EXPORT PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                           PF_LayerDef* output, void* extra) {
    // Null in or out data is refused before any command runs or any thread is noted.
    if (!in_data || !out_data) return PF_Err_BAD_CALLBACK_PARAM;
    // The one error boundary: a thrown integer is the command's result; no
    // other exception may unwind into the host.
    try {
        return dispatch(cmd, in_data, out_data, params, output, extra);
    } catch (PF_Err err) {
        return err;
    } catch (std::bad_alloc const&) {
        return PF_Err_OUT_OF_MEMORY;
    } catch (std::exception const& e) {
        // Other standard exceptions are logged with the command number and reported as damaged
        // internal state.
        ov1::log_line(std::string("Sorvane: command ") + std::to_string(static_cast<A_long>(cmd)) +
                      " failed: " + e.what());
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    } catch (...) {
        ov1::log_line("Sorvane: command " + std::to_string(static_cast<A_long>(cmd)) + " failed");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
