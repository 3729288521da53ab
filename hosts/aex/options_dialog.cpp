// The options dialog ("Open GUI"): brings the component to the host's
// values, holds the host services for its length, runs the dialog session
// (by default the effect's modal editor with its live preview), then writes
// every changed parameter back to the host and flattens the state.
//
// The editor runs on the thread that sends DO_DIALOG. On Linux a plug-in has
// no process-wide main queue and cannot hand work to the host's GUI thread;
// the editor window has an X11 connection of its own, so the calling thread
// is the editor's main thread for the dialog's length: it creates the window,
// runs the modal loop and makes every toolkit call. The preview rows run on
// the dispatch pool's workers meanwhile.
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "framework/log.h"
#include "framework/view_interface.h"
#include "framework/window.h"
#include "hosts/aex/adapter.h"
#include "hosts/aex/preview.h"
#include "hosts/aex/scoped_globals.h"
#include "platform/dispatch/dispatch.h"

namespace ov1::aex {

namespace {

std::mutex runner_mutex;
dialog_runner installed_runner;

dialog_runner current_runner() {
    std::lock_guard lock(runner_mutex);
    return installed_runner ? installed_runner : dialog_runner(run_modal_editor);
}

event image_event(event_type type, std::shared_ptr<image> const& source, std::shared_ptr<image> const& preview) {
    event e = make_event(type, invalid_uid);
    if (source && source->data) e.source = source;
    if (preview && preview->data) e.preview = preview;
    return e;
}

// The edits go back to the host and the state into the sequence data. The
// state is flattened whatever the parameter write-back did, and the dialog
// succeeds only when both did: a failed write-back (a missing suite leaves
// its edits queued) is the command's result, before a failed flatten.
PF_Err write_back_after_dialog(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
    PF_Err written = PF_Err_NONE;
    try {
        written = SynchronizeHostParameters(in_data, out_data, params);
    } catch (PF_Err err) {
        written = err;
    }
    PF_Err flattened = PF_Err_NONE;
    try {
        flattened = SequenceFlatten(in_data, out_data);
    } catch (PF_Err err) {
        flattened = err;
    }
    return written != PF_Err_NONE ? written : flattened;
}

}  // namespace

void set_dialog_runner(dialog_runner runner) {
    std::lock_guard lock(runner_mutex);
    installed_runner = std::move(runner);
}

void render_preview(icomponent_v1& component, ihost_v1& host, std::shared_ptr<image> const& source,
                    std::shared_ptr<image> const& result) {
    // The host object clears its dirty flag on the set-up and hands it to the
    // component, which rebuilds its result LUT from the values in force.
    host.notify(image_event(event_render_setup, source, nullptr));
    if (source && source->data && result && result->data) {
        platform::dispatch_apply(static_cast<std::size_t>(source->height),
                                 [&](std::size_t y) { RenderPreviewRows(component, *source, *result, y); });
    }
    host.notify(image_event(event_render, source, result));
    host.notify(image_event(event_render_setdown, nullptr, nullptr));
}

bool make_previews(PF_EffectWorld const& input, image& source, image& result,
                   preview_allocation_hook const& allocation) {
    image frame;
    describe_world(input, frame);
    rect const size = preview_size(frame.width, frame.height);
    std::size_t const bytes = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 16;
    if (allocation && bytes > 0) allocation(bytes);
    if (!build_preview_image(source, frame)) return false;
    // Every render overwrites all of it: only the size matters.
    if (allocation) allocation(source.row_bytes * source.height);
    result.release();
    result.data = new uint8_t[source.row_bytes * source.height]();
    result.owns_data = true;
    result.width = source.width;
    result.height = source.height;
    result.row_bytes = source.row_bytes;
    result.format = format_argb_float;
    result.bottom_up = source.bottom_up;
    return true;
}

namespace {

// The After Effects part of the editor session: the input frame's preview is
// made once when the editor opens and rendered on this thread whenever the
// component is dirty.
class dialog_previews final : public editor_session::client {
public:
    explicit dialog_previews(dialog_session& session) : session(session) {}

    void opened(iview_v1&, window&) override {
        session.host.schedule_render();  // the first pass renders
        // Without an input frame the editor works without a preview.
        make_previews(session.globals.getInputLayer(), *source, *result, session.preview_allocation);
    }
    void pass(iview_v1&, bool) override {
        if (session.host.component_is_dirty()) render_preview(session.component, session.host, source, result);
    }
    void closing() noexcept override {}

private:
    dialog_session& session;
    std::shared_ptr<image> source = std::make_shared<image>();
    std::shared_ptr<image> result = std::make_shared<image>();
};

}  // namespace

void run_modal_editor(dialog_session& session) {
    cache_host_window(session.in_data);
    dialog_previews previews(session);
    session.end = editor_session(session.component).run(previews);
}

PF_Err DoDialog(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance_locked(suites, in_data);
    if (!found) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    icomponent_v1& component = *found->found.component;
    auto host = aex_host_of(component);
    if (!host) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    // From here until the edits are written back, the frames the host sets
    // up on other threads render through a stand-in: a frame of another
    // time renders with its own values and changes nothing the dialog shows
    // or edits, and an edit replaces the host's value at the dialog's time.
    struct dialog_frames {
        icomponent_v1& component;
        explicit dialog_frames(icomponent_v1& c) : component(c) { dialog_frames_begin(component); }
        ~dialog_frames() { dialog_frames_end(component); }
    } const frames{component};
    // The component holds the values of the last frame set up or change
    // heard, which need not be this command's (another time, keyframes,
    // rendering paused, no frame yet). The editor opens with the host's
    // values and its cancel goes back to them: they come in as the host's,
    // as a frame's do, so none of them is written back. An edit the host has
    // not taken yet (its write-back failed) stays while the host holds the
    // value it replaced, to be written back when the dialog ends.
    drop_carried_edits(component, params);
    {
        std::lock_guard guard(adapter_mutex());
        push_host_values(component, params);
    }
    {
        scoped_globals globals(in_data, host.get());
        dialog_session session{component, *host, globals, in_data};
        try {
            current_runner()(session);
        } catch (std::exception const& e) {
            // The editor's edits so far are still written back.
            log_line(std::string("Sorvane: the editor failed: ") + e.what());
        }
    }
    return write_back_after_dialog(in_data, out_data, params);
}

}  // namespace ov1::aex
