// The editor loop, its preview worker and the preview images.
//
// Two threads share one editor run. The editor's thread (RunGUILoop) owns
// the view and the window; it asks for preview renders and runs the tasks
// the worker queues. The worker (GuiPreviewWorker) prepares the preview
// images, renders them through the component and queues the hand-over of
// each finished preview. Requests travel under the worker mutex, finished
// previews under the GUI mutex; neither thread holds both.
#include "hosts/ofx/gui_loop.h"

#include <emmintrin.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/window.h"
#include "hosts/ofx/adapter.h"
#include "platform/dispatch/dispatch.h"

namespace ov1::ofx {

namespace {

// The uid of every event the adapter sends itself.
constexpr uid adapter_invalid_uid = uid_from_name_c("invalid_id", 10);

int bytes_per_source_pixel(uint32_t format) {
    switch (format) {
    case format_rgba8: return 4;
    case format_rgba16: return 8;
    case format_rgba_float: return 16;
    default: return 0;
    }
}

// A buffer for a preview image whose every byte will be written before it
// is read: not zero-filled. A full preview is over 100 MB; filling it here
// would fault in every page on this one thread, where touch_new_buffers
// faults them in on all cores, and in large pages where the system offers
// them.
uint8_t* new_preview_buffer(std::size_t bytes) {
    auto* data = new uint8_t[bytes];
    constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
    auto const begin = (reinterpret_cast<std::uintptr_t>(data) + large_page - 1) & ~(large_page - 1);
    auto const end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(large_page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    return data;
}

// Maps the pages of new preview buffers, in parallel and each large page by
// one thread. The kernel zero-fills a page when it is first touched, so the
// filling runs on all cores; and no two threads fault the same large page at
// once, where the one that loses the race has zero-filled 2 MB for nothing.
void touch_new_buffers(std::initializer_list<image const*> images) {
    constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
    static std::uintptr_t const small_page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct span {
        std::uintptr_t begin;
        std::uintptr_t end;
    };
    std::vector<span> spans;
    for (image const* img : images) {
        auto const begin = reinterpret_cast<std::uintptr_t>(img->data);
        auto const end = begin + img->row_bytes * img->height;
        for (std::uintptr_t at = begin; at < end;) {
            std::uintptr_t const next = std::min(end, (at & ~(large_page - 1)) + large_page);
            spans.push_back({at, next});
            at = next;
        }
    }
    platform::dispatch_apply(spans.size(), [&](std::size_t i) {
        span const s = spans[i];
        // A whole large page is mapped at its first touch when the system
        // gives large pages; if it gives small ones instead, the fill faults
        // in the rest, still each row on its own thread.
        std::uintptr_t const step = s.end - s.begin == large_page ? large_page : small_page;
        for (std::uintptr_t page = s.begin & ~(step - 1); page < s.end; page += step)
            *reinterpret_cast<uint8_t volatile*>(std::max(page, s.begin)) = 0;
    });
}

// A new owned ARGB float image of that size, bottom-up; its pixels are for
// the caller to write.
std::shared_ptr<image> new_preview_image(uint64_t width, uint64_t height, preview_allocation_hook const& allocation) {
    auto img = std::make_shared<image>();
    if (allocation) allocation(width * height * 16);
    img->data = new_preview_buffer(width * height * 16);
    img->owns_data = true;
    img->width = width;
    img->height = height;
    img->row_bytes = width * 16;
    img->format = format_argb_float;
    img->bottom_up = 1;
    return img;
}

argb_float* preview_row(image& img, uint64_t picture_row) {
    uint64_t const memory_row = img.bottom_up ? img.height - 1 - picture_row : picture_row;
    return reinterpret_cast<argb_float*>(img.data + memory_row * img.row_bytes);
}

// A frame pixel as R, G, B, A floats: 8- and 16-bit codes divided by their
// white in single precision, floats as they are.
template <uint32_t Format>
__m128 load_rgba(unsigned char const* p) {
    if constexpr (Format == format_rgba8) {
        int32_t bits;
        std::memcpy(&bits, p, sizeof bits);
        __m128i const zero = _mm_setzero_si128();
        __m128i const codes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero), zero);
        return _mm_div_ps(_mm_cvtepi32_ps(codes), _mm_set1_ps(255.0f));
    } else if constexpr (Format == format_rgba16) {
        __m128i const codes =
            _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(p)), _mm_setzero_si128());
        return _mm_div_ps(_mm_cvtepi32_ps(codes), _mm_set1_ps(65535.0f));
    } else {
        return _mm_loadu_ps(reinterpret_cast<float const*>(p));
    }
}

// Clamps to [0, 1] with NaN as 0, the same as fmin(1, fmax(0, v)) for every
// value that reaches it: maxps answers its second operand (0) for NaN and
// for a zero of either sign.
inline __m128 clamp01(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)); }

inline __m128 rgba_to_argb(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 3)); }

// One row of each of the three images of a set, written together. The
// images are far larger than the caches and nothing reads them while they
// are made, so the stores go straight to memory (when the buffers allow the
// aligned stores that takes; new[] gives 16 bytes on this platform).
struct set_row {
    argb_float* to[3];
    bool streaming;

    void store(uint64_t x, __m128 argb) const {
        if (streaming) {
            for (argb_float* row : to) _mm_stream_ps(&row[x].a, argb);
        } else {
            for (argb_float* row : to) _mm_storeu_ps(&row[x].a, argb);
        }
    }
};

constexpr int64_t source_pixel_bytes(uint32_t format) {
    return format == format_rgba8 ? 4 : format == format_rgba16 ? 8 : 16;
}

// The host frame as the downscale reads it: row y counted from the top of
// the picture; the host's rows run from the bottom up, row_bytes apart.
struct frame_rows {
    unsigned char const* base;
    int64_t width;
    int64_t height;
    std::ptrdiff_t row_bytes;

    unsigned char const* row(int64_t y) const { return base + (height - 1 - y) * row_bytes; }
};

// A preview pixel's columns in the frame, [begin, end).
struct box_columns {
    int64_t begin;
    int64_t end;
};

// One preview row when every box is one frame pixel: the pixel itself.
template <uint32_t Format>
void copy_preview_row(unsigned char const* row, uint64_t width, set_row const& to) {
    constexpr int64_t bpp = source_pixel_bytes(Format);
    for (uint64_t x = 0; x < width; ++x) to.store(x, rgba_to_argb(clamp01(load_rgba<Format>(row + x * bpp))));
}

// One preview row of box means over frame rows [y0, y1). Each channel is
// summed in double, pixel after pixel, row after row, then divided by the
// pixel count; the two double lanes of each register are channels, so the
// sums are the same as one channel at a time.
template <uint32_t Format>
void average_preview_row(frame_rows const& frame, int64_t y0, int64_t y1, box_columns const* boxes, uint64_t width,
                         set_row const& to) {
    constexpr int64_t bpp = source_pixel_bytes(Format);
    for (uint64_t x = 0; x < width; ++x) {
        int64_t const x0 = boxes[x].begin;
        int64_t const x1 = boxes[x].end;
        int64_t const count = std::max<int64_t>(0, y1 - y0) * std::max<int64_t>(0, x1 - x0);
        if (count <= 0) {
            to.store(x, _mm_setzero_ps());
            continue;
        }
        __m128d rg = _mm_setzero_pd();
        __m128d ba = _mm_setzero_pd();
        for (int64_t y = y0; y < y1; ++y) {
            unsigned char const* row = frame.row(y);
            for (int64_t fx = x0; fx < x1; ++fx) {
                __m128 const v = load_rgba<Format>(row + fx * bpp);
                rg = _mm_add_pd(rg, _mm_cvtps_pd(v));
                ba = _mm_add_pd(ba, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
            }
        }
        __m128d const n = _mm_set1_pd(static_cast<double>(count));
        __m128 const mean = _mm_movelh_ps(_mm_cvtpd_ps(_mm_div_pd(rg, n)), _mm_cvtpd_ps(_mm_div_pd(ba, n)));
        to.store(x, rgba_to_argb(clamp01(mean)));
    }
}

// Fills every row of the three images of a set in one parallel pass over
// the frame. Each row is worked out once and written into all three, so the
// frame is read once and no image is copied from another.
template <uint32_t Format>
void fill_preview_set(frame_rows const& frame, float sx, float sy, preview_set& set) {
    uint64_t const pw = set.source->width;
    uint64_t const ph = set.source->height;
    bool const one_to_one = sx == 1.0f && sy == 1.0f && static_cast<int64_t>(pw) <= frame.width &&
                            static_cast<int64_t>(ph) <= frame.height;
    auto aligned = [](image const& img) { return reinterpret_cast<std::uintptr_t>(img.data) % 16 == 0; };
    bool const streaming = aligned(*set.source) && aligned(*set.result) && aligned(*set.display);
    std::vector<box_columns> boxes;
    if (!one_to_one) {
        boxes.resize(pw);
        for (uint64_t px = 0; px < pw; ++px)
            boxes[px] = {static_cast<int64_t>(sx * static_cast<float>(px)),
                         std::min<int64_t>(frame.width, static_cast<int64_t>(sx * static_cast<float>(px + 1)))};
    }
    platform::dispatch_apply(static_cast<std::size_t>(ph), [&](std::size_t py) {
        set_row const to{{preview_row(*set.source, py), preview_row(*set.result, py), preview_row(*set.display, py)},
                         streaming};
        if (one_to_one) {
            copy_preview_row<Format>(frame.row(static_cast<int64_t>(py)), pw, to);
        } else {
            int64_t const y0 = static_cast<int64_t>(sy * static_cast<float>(py));
            int64_t const y1 = std::min<int64_t>(frame.height, static_cast<int64_t>(sy * static_cast<float>(py + 1)));
            average_preview_row<Format>(frame, y0, y1, boxes.data(), pw, to);
        }
        // This thread's streaming stores land before the loop reports the
        // row done.
        if (streaming) _mm_sfence();
    });
}

// One editor run's shared state and its worker thread: the OpenFX part of
// the editor session.
class gui_session final : public editor_session::client {
public:
    gui_session(source_description const& source_, std::shared_ptr<icomponent_v1> component_,
                std::shared_ptr<ihost_v1> host_, gui_loop_hooks const& hooks)
        : source(source_),
          component(std::move(component_)),
          host(std::move(host_)),
          clock(hooks.clock ? hooks.clock : [] { return std::chrono::steady_clock::now(); }),
          allocation(hooks.allocation) {}

    ~gui_session() { closing(); }

    void opened(iview_v1&, window&) override { start_worker(); }

    void pass(iview_v1& view, bool first) override {
        // What failed on the worker ends the editor here, on its own thread.
        if (worker_failed.load()) {
            std::lock_guard lock(gui_mutex);
            std::rethrow_exception(worker_error);
        }
        if (first) {
            request_render(false);
        } else if (host->component_is_dirty() || (is_editing_request() && !is_render_requested())) {
            // While a control stays in an edit, the next preview is asked for
            // as soon as the last one is done.
            request_render(view.is_editing());
        }
        run_tasks();
    }

    void closing() noexcept override {
        try {
            stop_worker();
        } catch (std::exception const& e) {
            log("Preview worker: {0}", e.what());
        }
    }

    void start_worker() { worker = std::thread([this] { GuiPreviewWorker(); }); }

    // Asks for a preview render; `editing_now` says whether a control is
    // being edited. The flags are set under the worker mutex, so the worker
    // cannot test them between our store and our notify and miss the request.
    void request_render(bool editing_now) {
        {
            std::lock_guard lock(worker_mutex);
            not_editing.store(!editing_now);
            editing.store(editing_now);
            render_requested.store(true);
        }
        worker_wake.notify_one();
    }

    bool is_render_requested() const { return render_requested.load(); }
    bool is_editing_request() const { return editing.load(); }

    // Sets stop the same way as a request, then waits for the worker, which
    // finishes a render it has begun.
    void stop_worker() {
        if (!worker.joinable()) return;
        {
            std::lock_guard lock(worker_mutex);
            stop.store(true);
        }
        worker_wake.notify_one();
        worker.join();
    }

    // Takes every queued task out under the GUI mutex and runs them without it.
    void run_tasks() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(gui_mutex);
            tasks.swap(task_queue);
        }
        for (auto& task : tasks) task();
    }

    // After the worker has stopped: queued tasks are dropped unrun and the
    // preview images released.
    void drop_tasks_and_images() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(gui_mutex);
            dropped.swap(task_queue);
            current_source.reset();
            current_result.reset();
            current_display.reset();
        }
        full = {};
        editing_set = {};
    }

private:
    // Nothing thrown here leaves the thread: it is kept for the editor's
    // thread, which ends the editor with it.
    void GuiPreviewWorker() {
        try {
            PreviewLoop();
        } catch (...) {
            std::lock_guard lock(gui_mutex);
            worker_error = std::current_exception();
            worker_failed.store(true);
        }
    }

    void PreviewLoop() {
        PreparePreviewImages(source, full, full_preview_side, allocation);
        for (;;) {
            {
                std::unique_lock lock(worker_mutex);
                worker_wake.wait(lock, [this] { return render_requested.load() || stop.load(); });
                if (stop.load()) return;
            }
            render_requested_set();
            render_requested.store(false);
        }
    }

    // One wake-up: picks the set the latest request asks for and renders it.
    void render_requested_set() {
        bool const use_editing = editing.load() && editing_set.complete();
        bool const use_full = !use_editing && not_editing.load() && full.complete();
        if (!use_editing && !use_full) return;
        preview_set const& set = use_editing ? editing_set : full;
        {
            std::lock_guard lock(gui_mutex);
            current_source = set.source;
            current_result = set.result;
        }
        auto const t0 = clock();
        host->notify(event{event_render_setup, adapter_invalid_uid, set.source, {}});
        image& in = *set.source;
        image& out = *set.result;
        platform::dispatch_apply(static_cast<std::size_t>(in.height), [&](std::size_t r) {
            PreviewRowBlock(in, out, r);
        });
        auto const t1 = clock();
        {
            std::lock_guard lock(gui_mutex);
            if (not_editing.load() && full.display) current_display = full.display;
            if (editing.load() && editing_set.display) current_display = editing_set.display;
            if (current_display) *current_display = out;
        }
        {
            std::lock_guard lock(gui_mutex);
            task_queue.emplace_back([this] { NotifyPreviewRendered(); });
        }
        // The first full render decides how large the editing set can be.
        if (use_full && !editing_set.complete() && !editing_set_decided) {
            editing_set_decided = true;
            int64_t const ms = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
            int const side = editing_preview_side(in.width, in.height, ms);
            if (side == 0)
                editing_set = full;
            else
                PreparePreviewImages(source, editing_set, side, allocation);
        }
    }

    // One preview row through the component, each image's memory row chosen
    // by its own bottom-up flag.
    void PreviewRowBlock(image& in, image& out, std::size_t r) {
        argb_float const* from = preview_row(in, r);
        argb_float* to = preview_row(out, r);
        for (uint64_t x = 0; x < in.width; ++x)
            component->process_pixel(static_cast<int64_t>(x), static_cast<int64_t>(r), from + x, to + x);
    }

    // On the editor's thread: hands the latest preview to the view through
    // the component. Under the GUI mutex, so the worker does not fill the
    // display image while the view copies it.
    void NotifyPreviewRendered() {
        log("even render.");
        std::lock_guard lock(gui_mutex);
        host->notify(event{event_render, adapter_invalid_uid, current_source, current_display});
        host->notify(make_event(event_render_setdown, adapter_invalid_uid));
    }

    source_description const source;
    std::shared_ptr<icomponent_v1> const component;
    std::shared_ptr<ihost_v1> const host;
    std::function<std::chrono::steady_clock::time_point()> const clock;
    preview_allocation_hook const allocation;

    std::atomic<bool> stop{false};
    std::atomic<bool> render_requested{false};
    std::atomic<bool> editing{false};
    std::atomic<bool> not_editing{false};
    std::mutex worker_mutex;
    std::condition_variable worker_wake;

    // The worker's own; the editor's thread touches them only after the join.
    preview_set full;
    preview_set editing_set;
    bool editing_set_decided = false;

    std::mutex gui_mutex;  // the task queue and the current references
    std::deque<std::function<void()>> task_queue;
    std::shared_ptr<image> current_source;
    std::shared_ptr<image> current_result;
    std::shared_ptr<image> current_display;
    std::exception_ptr worker_error;  // under the GUI mutex
    std::atomic<bool> worker_failed{false};

    std::thread worker;
};

}  // namespace

bool PreparePreviewImages(source_description const& source, preview_set& set, int longest,
                          preview_allocation_hook const& allocation) {
    set = {};
    set.source = std::make_shared<image>();
    int const bpp = bytes_per_source_pixel(source.format);
    int64_t const w = static_cast<int64_t>(source.bounds.x2) - source.bounds.x1;
    int64_t const h = static_cast<int64_t>(source.bounds.y2) - source.bounds.y1;
    if (!source.data || bpp == 0 || w <= 0 || h <= 0 || longest <= 0) {
        set = {};
        return false;
    }
    float const aspect = static_cast<float>(w) / static_cast<float>(h);
    float width = 0.0f;
    float height = 0.0f;
    if (w > h) {
        width = static_cast<float>(std::min<int64_t>(w, longest));
        height = std::trunc(width / aspect);
    } else {
        height = static_cast<float>(std::min<int64_t>(h, longest));
        width = std::trunc(aspect * height);
    }
    if (!(width >= 1.0f) || !(height >= 1.0f)) {  // also NaN
        set = {};
        return false;
    }
    uint64_t const pw = static_cast<uint64_t>(width);
    uint64_t const ph = static_cast<uint64_t>(height);
    float sx = static_cast<float>(w) / width;
    float sy = static_cast<float>(h) / height;
    if (!(sx >= 1.0f)) sx = 1.0f;
    if (!(sy >= 1.0f)) sy = 1.0f;

    set.source = new_preview_image(pw, ph, allocation);
    set.result = new_preview_image(pw, ph, allocation);
    set.display = new_preview_image(pw, ph, allocation);
    touch_new_buffers({set.source.get(), set.result.get(), set.display.get()});
    frame_rows const frame{static_cast<unsigned char const*>(source.data), w, h, source.row_bytes};
    switch (source.format) {
    case format_rgba8: fill_preview_set<format_rgba8>(frame, sx, sy, set); break;
    case format_rgba16: fill_preview_set<format_rgba16>(frame, sx, sy, set); break;
    default: fill_preview_set<format_rgba_float>(frame, sx, sy, set); break;
    }
    return true;
}

int editing_preview_side(uint64_t width, uint64_t height, int64_t ms) {
    double const r = static_cast<double>(ms) / 60.0;
    if (r <= 1.0) return 0;
    int64_t const target = static_cast<int64_t>(std::max(static_cast<double>(width) / r, static_cast<double>(height) / r));
    int64_t side = static_cast<int64_t>(std::max(width, height));
    while (side > target) side /= 2;
    if (side < target) side *= 2;
    return static_cast<int>(std::max<int64_t>(side, 1));
}

editor_end RunGUILoop(source_description const& source, std::shared_ptr<icomponent_v1> component,
                      gui_loop_hooks const& hooks) {
    if (!component) return editor_end::failed;
    auto host = component->get_host();
    if (!host) return editor_end::failed;
    gui_session session(source, component, host, hooks);
    editor_end const end = editor_session(*component).run(session);
    // The worker stopped before the view closed; what it left goes now.
    session.drop_tasks_and_images();
    return end;
}

}  // namespace ov1::ofx
