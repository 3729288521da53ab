// The effect's editor view with a record of the last preview an adapter
// handed it, for tests that look at that preview after the editor closed
// (the view's own preview control goes with its window).
#pragma once

#include <memory>
#include <mutex>

#include "editor/sorvane_ui.h"
#include "effect/sorvane.h"

namespace sorvane_testing {

class recording_view : public ov1::sorvane_ui {
public:
    using ov1::sorvane_ui::sorvane_ui;

    void set_preview_image(ov1::image& preview) override {
        auto copy = std::make_shared<ov1::image>();
        *copy = preview;
        {
            std::lock_guard lock(mutex);
            last = std::move(copy);
        }
        ov1::sorvane_ui::set_preview_image(preview);
    }

    std::shared_ptr<ov1::image> get_preview_copy() const {
        std::lock_guard lock(mutex);
        return last;
    }

private:
    mutable std::mutex mutex;
    std::shared_ptr<ov1::image> last;
};

// An effect whose editor view is a recording_view.
template <class Effect = ov1::sorvane>
class with_recording_view : public Effect {
public:
    std::shared_ptr<ov1::iview_v1> create_view() override {
        this->view = std::make_shared<recording_view>(std::weak_ptr<ov1::icomponent_v1>(this->shared_from_this()));
        return this->view;
    }
};

}  // namespace sorvane_testing
