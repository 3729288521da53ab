// The options dialog ("Open GUI"): holds the host services for its length,
// runs the installed dialog session (the modal editor), then writes every
// changed parameter back to the host and flattens the state.
#include <mutex>

#include "hosts/aex/adapter.h"
#include "hosts/aex/scoped_globals.h"

namespace ov1::aex {

namespace {

std::mutex runner_mutex;
dialog_runner installed_runner;

dialog_runner current_runner() {
    std::lock_guard lock(runner_mutex);
    return installed_runner;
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

PF_Err DoDialog(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance_locked(suites, in_data);
    if (!found) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    icomponent_v1& component = *found->found.component;
    auto host = aex_host_of(component);
    if (!host) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    {
        scoped_globals globals(in_data, host.get());
        if (dialog_runner run = current_runner()) {
            dialog_session session{component, *host, globals, in_data};
            run(session);
        }
    }
    return write_back_after_dialog(in_data, out_data, params);
}

}  // namespace ov1::aex
