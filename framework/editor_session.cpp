#include "framework/editor_session.h"

#include <exception>
#include <new>
#include <string>

#include "framework/log.h"
#include "framework/view.h"

namespace ov1 {

namespace {

// However the run ends, in this order: the adapter's other threads stop, the
// modal session ends, the view closes (its controls and drawing surface, then
// its window), and the window record goes. Each step runs even when one
// before it threw.
class close_in_order {
public:
    close_in_order(editor_session::client& adapter, std::shared_ptr<iview_v1> view, std::shared_ptr<window> win)
        : adapter(adapter), view(std::move(view)), win(std::move(win)) {}
    ~close_in_order() {
        adapter.closing();
        guarded([this] { win->end_modal(); });
        guarded([this] { view->close(); });
        guarded([this] { win->close(); });
    }
    close_in_order(close_in_order const&) = delete;
    close_in_order& operator=(close_in_order const&) = delete;

private:
    template <typename F>
    static void guarded(F step) noexcept {
        try {
            step();
        } catch (std::exception const& e) {
            log_line(std::string("The editor did not close cleanly: ") + e.what());
        } catch (...) {
            log_line("The editor did not close cleanly.");
        }
    }

    editor_session::client& adapter;
    std::shared_ptr<iview_v1> view;
    std::shared_ptr<window> win;
};

void log_failure(char const* what) {
    log_line(std::string("The editor failed: ") + what + "; it closes, and the values set so far are written back.");
}

}  // namespace

editor_end editor_session::run(client& adapter) {
    try {
        std::string const title = component.get_vendor() + " - " + component.get_name();
        // A render node has no display: the editor cannot open, and nothing
        // may wait for one.
        window_factory* factory = window_factory::get_instance("ov_icon");
        if (!factory->get_backend()) {
            log_line("No display to open the editor on.");
            return editor_end::no_display;
        }
        // Most Linux hosts hand over no window; the editor then opens as a
        // top-level window, centred on the screen.
        void* parent = nullptr;
        auto host = component.get_host();
        if (!host || !host->get_host_window(&parent)) {
            parent = nullptr;
            log_line("No parent window handle; the editor opens as a top-level window.");
        }
        std::shared_ptr<iview_v1> view = component.create_view();
        if (!view) {
            log_line("No view window handle.");
            return editor_end::failed;
        }
        rect const size = view->get_rect();
        log_line("Obtained size: " + std::to_string(size.width) + ", " + std::to_string(size.height));
        std::shared_ptr<window> win = factory->create_window(size, title, parent);
        if (!win) {
            log_line("No window created.");
            return editor_end::failed;
        }

        editor_end end = editor_end::closed;
        {
            close_in_order closer(adapter, view, win);
            log_line("GUI window: before open.");
            // A view that does not open is not open: the loop ends at once.
            view->open(win);
            log_line("GUI window: open.");
            if (!win->is_modal()) {
                win->begin_modal();
                log_line("GUI window: begin modal.");
            }
            adapter.opened(*view, *win);
            for (bool first = true; view->is_open(); first = false) {
                adapter.pass(*view, first);
                component.idle();
                view->idle();
                if (win->connection_lost()) break;
            }
            auto const* base = dynamic_cast<cview_v1 const*>(view.get());
            if (win->connection_lost())
                end = editor_end::display_lost;
            else if (base && base->close_was_cancel())
                end = editor_end::cancelled;
        }
        if (end == editor_end::display_lost)
            log_line("The connection to the display was lost; the editor closed, and the values set so far are "
                     "written back.");
        return end;
    } catch (std::bad_alloc const&) {
        log_failure("out of memory");
    } catch (std::exception const& e) {
        log_failure(e.what());
    } catch (...) {
        log_failure("unknown error");
    }
    return editor_end::failed;
}

}  // namespace ov1
