// The editor loop, its preview worker and the preview images.
//
// Two threads share one editor run. The editor's thread (RunGUILoop) owns
// the view and the window; it asks for preview renders and runs the tasks
// the worker queues. The worker (GuiPreviewWorker) prepares the preview
// images, renders them through the component and queues the hand-over of
// each finished preview. Requests travel under the worker mutex, finished
// previews under the GUI mutex; neither thread holds both.
#include "hosts/ofx/gui_loop.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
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

// Adds the pixel at `p` to the running sums, in A, R, G, B order.
void add_pixel(uint32_t format, unsigned char const* p, double sum[4]) {
    float rgba[4];
    switch (format) {
    case format_rgba8:
        for (int c = 0; c < 4; ++c) rgba[c] = static_cast<float>(p[c]) / 255.0f;
        break;
    case format_rgba16: {
        uint16_t codes[4];
        std::memcpy(codes, p, sizeof codes);
        for (int c = 0; c < 4; ++c) rgba[c] = static_cast<float>(codes[c]) / 65535.0f;
        break;
    }
    default:
        std::memcpy(rgba, p, sizeof rgba);
        break;
    }
    sum[0] += rgba[3];
    sum[1] += rgba[0];
    sum[2] += rgba[1];
    sum[3] += rgba[2];
}

// A buffer for a preview image whose every byte will be written before it
// is read: not zero-filled. A full preview is over 100 MB; filling it here
// would fault in every page on this one thread, where the row loops that
// write it fault them in on all cores, and in large pages where the system
// offers them.
uint8_t* new_preview_buffer(std::size_t bytes) {
    auto* data = new uint8_t[bytes];
    constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
    auto const begin = (reinterpret_cast<std::uintptr_t>(data) + large_page - 1) & ~(large_page - 1);
    auto const end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(large_page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    return data;
}

// A new owned ARGB float image of that size, bottom-up; its pixels are for
// the caller to write.
std::shared_ptr<image> new_preview_image(uint64_t width, uint64_t height) {
    auto img = std::make_shared<image>();
    img->data = new_preview_buffer(width * height * 16);
    img->owns_data = true;
    img->width = width;
    img->height = height;
    img->row_bytes = width * 16;
    img->format = format_argb_float;
    img->bottom_up = 1;
    return img;
}

// A copy of a preview image, rows copied in parallel.
std::shared_ptr<image> copy_of_preview(image const& from) {
    auto img = new_preview_image(from.width, from.height);
    img->bottom_up = from.bottom_up;
    platform::dispatch_apply(static_cast<std::size_t>(from.height), [&](std::size_t row) {
        std::memcpy(img->data + row * img->row_bytes, from.data + row * from.row_bytes, img->row_bytes);
    });
    return img;
}

argb_float* preview_row(image& img, uint64_t picture_row) {
    uint64_t const memory_row = img.bottom_up ? img.height - 1 - picture_row : picture_row;
    return reinterpret_cast<argb_float*>(img.data + memory_row * img.row_bytes);
}

// One editor run's shared state and its worker thread.
class gui_session {
public:
    gui_session(source_description const& source_, std::shared_ptr<icomponent_v1> component_,
                std::shared_ptr<ihost_v1> host_, gui_loop_hooks const& hooks)
        : source(source_),
          component(std::move(component_)),
          host(std::move(host_)),
          clock(hooks.clock ? hooks.clock : [] { return std::chrono::steady_clock::now(); }) {}

    ~gui_session() { stop_worker(); }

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
    void GuiPreviewWorker() {
        PreparePreviewImages(source, full, full_preview_side);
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
                PreparePreviewImages(source, editing_set, side);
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

    std::thread worker;
};

}  // namespace

bool PreparePreviewImages(source_description const& source, preview_set& set, int longest) {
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

    set.source = new_preview_image(pw, ph);
    image& preview = *set.source;
    auto const* base = static_cast<unsigned char const*>(source.data);
    // Frame row y counted from the top of the picture; the host's rows run
    // from the bottom up, row_bytes apart.
    auto frame_row = [&](int64_t y) { return base + (h - 1 - y) * source.row_bytes; };
    platform::dispatch_apply(static_cast<std::size_t>(ph), [&](std::size_t py) {
        int64_t const y0 = static_cast<int64_t>(sy * static_cast<float>(py));
        int64_t const y1 = std::min<int64_t>(h, static_cast<int64_t>(sy * static_cast<float>(py + 1)));
        argb_float* out = preview_row(preview, py);
        if (sx == 1.0f && sy == 1.0f && static_cast<int64_t>(pw) <= w) {
            // Boxes of one pixel each (a frame no larger than the preview):
            // the mean is the pixel itself.
            unsigned char const* row = frame_row(static_cast<int64_t>(py));
            for (uint64_t px = 0; px < pw; ++px) {
                double one[4] = {0, 0, 0, 0};
                add_pixel(source.format, row + px * bpp, one);
                out[px] = argb_float{std::fmin(1.0f, std::fmax(0.0f, static_cast<float>(one[0]))),
                                     std::fmin(1.0f, std::fmax(0.0f, static_cast<float>(one[1]))),
                                     std::fmin(1.0f, std::fmax(0.0f, static_cast<float>(one[2]))),
                                     std::fmin(1.0f, std::fmax(0.0f, static_cast<float>(one[3])))};
            }
            return;
        }
        for (uint64_t px = 0; px < pw; ++px) {
            int64_t const x0 = static_cast<int64_t>(sx * static_cast<float>(px));
            int64_t const x1 = std::min<int64_t>(w, static_cast<int64_t>(sx * static_cast<float>(px + 1)));
            double sum[4] = {0, 0, 0, 0};
            int64_t count = 0;
            for (int64_t y = y0; y < y1; ++y) {
                unsigned char const* row = frame_row(y);
                for (int64_t x = x0; x < x1; ++x) add_pixel(source.format, row + x * bpp, sum);
                count += std::max<int64_t>(0, x1 - x0);
            }
            float v[4] = {0, 0, 0, 0};
            if (count > 0)
                for (int c = 0; c < 4; ++c)
                    v[c] = std::fmin(1.0f, std::fmax(0.0f, static_cast<float>(sum[c] / static_cast<double>(count))));
            out[px] = argb_float{v[0], v[1], v[2], v[3]};
        }
    });
    set.result = copy_of_preview(preview);
    set.display = copy_of_preview(preview);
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

void RunGUILoop(source_description const& source, std::shared_ptr<icomponent_v1> component,
                gui_loop_hooks const& hooks) {
    if (!component) return;
    auto host = component->get_host();
    if (!host) return;
    std::string const title = component->get_vendor() + " - " + component->get_name();

    // A render node has no display: the editor cannot open, and the render
    // must not wait for one.
    window_factory* factory = window_factory::get_instance("ov_icon");
    if (!factory->get_backend()) {
        log("No display to open the editor on.");
        return;
    }
    // Most Linux hosts hand over no window; the editor then opens as a
    // top-level window, centred on the screen.
    void* parent = nullptr;
    if (!host->get_host_window(&parent)) {
        parent = nullptr;
        log("No parent window handle; the editor opens as a top-level window.");
    }
    std::shared_ptr<iview_v1> view = component->create_view();
    if (!view) {
        log("No view window handle.");
        return;
    }
    rect const size = view->get_rect();
    log("Obtained size: {0}, {1}", size.width, size.height);
    std::shared_ptr<window> editor_window = factory->create_window(size, title, parent);
    if (!editor_window) {
        log("No window created.");
        return;
    }

    gui_session session(source, component, host, hooks);
    session.start_worker();

    log("GUI window: before open.");
    view->open(editor_window);
    log("GUI window: open.");
    if (!editor_window->is_modal()) {
        editor_window->begin_modal();
        log("GUI window: begin modal.");
    }

    for (bool first = true;; first = false) {
        if (!view->is_open()) break;
        if (first) {
            session.request_render(false);
        } else if (host->component_is_dirty() || (session.is_editing_request() && !session.is_render_requested())) {
            // While a control stays in an edit, the next preview is asked for
            // as soon as the last one is done.
            session.request_render(view->is_editing());
        }
        session.run_tasks();
        component->idle();
        view->idle();
    }

    session.stop_worker();
    editor_window->end_modal();
    view->close();
    session.drop_tasks_and_images();
}

}  // namespace ov1::ofx
