#include "editor/sorvane_ui.h"

namespace ov1 {

sorvane_ui::sorvane_ui(std::weak_ptr<icomponent_v1> component) : cview_v1(std::move(component)) {}

sorvane_ui::~sorvane_ui() = default;

bool sorvane_ui::idle() {
    // The controls that act on the pending events belong to the editor's
    // drawing; until they exist the flags stay raised for them.
    return cview_v1::idle();
}

void sorvane_ui::set_preview_image(image& preview) {
    auto copy = std::make_shared<image>();
    *copy = preview;
    std::lock_guard lock(preview_mutex);
    preview_copy = std::move(copy);
}

std::shared_ptr<image> sorvane_ui::get_preview_copy() const {
    std::lock_guard lock(preview_mutex);
    return preview_copy;
}

bool sorvane_ui::schedule_ui_event(int event) {
    switch (event) {
    case eThemeChanged:
        themeChangedPending.store(true);
        return true;
    case eThemeListChanged:
        themeListChangedPending.store(true);
        return true;
    default:
        return false;
    }
}

}  // namespace ov1
