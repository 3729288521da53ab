// The effect's editor view. Other threads reach it only through the two
// pending-event flags that schedule_ui_event raises; the view's idle pass
// clears them and acts on them on the main thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "framework/value_types.h"
#include "framework/view.h"

namespace ov1 {

class sorvane_ui : public cview_v1 {
public:
    enum eScheduleEvent { eThemeChanged = 1, eThemeListChanged = 3 };
    static constexpr int ui_event_theme_changed = eThemeChanged;
    static constexpr int ui_event_theme_list_changed = eThemeListChanged;

    explicit sorvane_ui(std::weak_ptr<icomponent_v1> component);
    ~sorvane_ui() override;

    bool idle() override;
    // Keeps a copy of the rendered preview for the preview control.
    virtual void set_preview_image(image& preview);

    // The one operation any thread may call. False for an unknown event.
    bool schedule_ui_event(int event);

    // Takes a pending flag (true when it was raised), for the idle pass.
    bool take_theme_changed() { return themeChangedPending.exchange(false); }
    bool take_theme_list_changed() { return themeListChangedPending.exchange(false); }

    // A copy of the last preview handed in (empty image when none).
    std::shared_ptr<image> get_preview_copy() const;

protected:
    std::atomic<bool> themeChangedPending{false};
    std::atomic<bool> themeListChangedPending{false};
    mutable std::mutex preview_mutex;
    std::shared_ptr<image> preview_copy;
};

}  // namespace ov1
