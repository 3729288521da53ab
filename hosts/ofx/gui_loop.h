// The OpenFX editor: after an "Open GUI" press the next render runs the
// editor window here, with a downscaled preview of the frame kept up to date
// by a worker thread of its own while the user edits.
//
// There is no process-wide main queue on Linux, and a plug-in cannot post
// work to a host's GUI thread. The editor window has its own X11 connection,
// so the editor runs on the thread that asks for it: the render thread that
// took the press is the editor's main thread for the editor's life, and the
// render waits for it. A host that renders on its GUI thread therefore works
// as well: nothing waits for another thread that is itself waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "framework/component.h"
#include "framework/editor_session.h"
#include "framework/value_types.h"
#include "platform/ofx/ofx_api.h"

namespace ov1::ofx {

// The host's source frame as the render hands it over, valid while the
// editor runs: four channels R, G, B, A per pixel, rows from the bottom of
// the picture up, `row_bytes` apart (negative for top-down storage).
struct source_description {
    void const* data = nullptr;
    OfxRectI bounds{0, 0, 0, 0};
    std::ptrdiff_t row_bytes = 0;
    // format_rgba8, format_rgba16 (65535 white) or format_rgba_float.
    uint32_t format = format_none;
};

// Three ARGB float images, bottom-up, owning their buffers: the downscaled
// frame, the result of the latest preview render into it, and the copy the
// editor receives.
struct preview_set {
    std::shared_ptr<image> source;
    std::shared_ptr<image> result;
    std::shared_ptr<image> display;

    bool complete() const { return source && result && display; }
};

// The longer side of the full preview set.
inline constexpr int full_preview_side = 3840;

// Makes the three images of `set` from the frame, at most `longest` pixels
// on the longer side: each preview pixel is the mean of the frame's pixels
// in its box, 8-bit codes / 255, 16-bit codes / 65535, floats as they are,
// clamped to [0, 1] (NaN as 0). A frame without pixels or data, or a size
// that comes out empty, leaves the set without images and returns false.
bool PreparePreviewImages(source_description const& source, preview_set& set, int longest,
                          preview_allocation_hook const& allocation = {});

// The longer side of the editing preview set after the first full preview of
// `width` x `height` took `ms` milliseconds; 0 when that render was fast
// enough (60 ms) for the full set to serve while editing.
int editing_preview_side(uint64_t width, uint64_t height, int64_t ms);

// What tests replace: the clock that times the first full preview render,
// and the preview allocations.
struct gui_loop_hooks {
    std::function<std::chrono::steady_clock::time_point()> clock;
    preview_allocation_hook allocation;
};

// Runs the editor of `component` over the frame on the calling thread and
// returns how it ended: its window has closed, could not be opened (no
// display, no view, no window), lost its display, or the editor failed
// (logged, closed). Nothing thrown on the editor's thread or the preview
// worker leaves it.
editor_end RunGUILoop(source_description const& source, std::shared_ptr<icomponent_v1> component,
                      gui_loop_hooks const& hooks = {});

}  // namespace ov1::ofx
