// One run of the effect's editor, as both plug-ins run it: the window is
// made and the view opened in it, the modal loop idles the component and the
// view until the view no longer shows, and then the view closes before its
// window goes. Nothing thrown on the editor's thread leaves the session: it
// is logged, the editor closes and the run reports that it failed, so the
// adapter still writes the values set so far back and renders. What differs
// between the plug-ins (how previews are made and rendered) comes in
// through editor_session::client.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "framework/component.h"
#include "framework/view_interface.h"
#include "framework/window.h"

namespace ov1 {

// How an editor run ended.
enum class editor_end {
    closed,        // the user closed the window
    cancelled,     // the editor's own Close: the edits were cancelled first
    no_display,    // no window system to open a window on
    display_lost,  // the connection to the display broke while it was open
    failed,        // no view or no window, or something thrown while it ran
};

// Called before each preview buffer is allocated, on the thread that
// allocates it, with the buffer's size; throwing std::bad_alloc from it
// stands for the allocation failing. For tests.
using preview_allocation_hook = std::function<void(std::size_t bytes)>;

class editor_session {
public:
    // The adapter's part. Every call is on the editor's thread; anything
    // thrown from it ends the run as failed.
    class client {
    public:
        // After the view has opened in its modal window.
        virtual void opened(iview_v1& view, window& win) = 0;
        // Once per loop pass, before the component and the view idle;
        // `first` on the first pass.
        virtual void pass(iview_v1& view, bool first) = 0;
        // After the loop, before the view closes: work on other threads
        // that reaches the view must stop here. Must not throw.
        virtual void closing() noexcept = 0;

    protected:
        ~client() = default;
    };

    explicit editor_session(icomponent_v1& component) : component(component) {}

    // Runs the editor to its end, above the host object's window when it
    // names one (else as a top-level window centred on the main screen).
    // Logs one line when it ends otherwise than by the user's close.
    editor_end run(client& adapter);

private:
    icomponent_v1& component;
};

}  // namespace ov1
