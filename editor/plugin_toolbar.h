// The editor's toolbar: the strip at the top of the right-hand panel. The
// upper row shows the logo and the help button; the lower row holds the
// preset menu with its name field, save, delete and LUT export on the left
// and undo, redo, close, reset and bypass on the right. Its timer keeps the
// bypass button in step with the component and runs a requested LUT export
// (the save dialog and the file writers). Every notice and confirmation is an
// alert over the editor window, titled with the component's name, in the
// host's language.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "editor/ov_buttons.h"
#include "editor/preset_manager.h"
#include "framework/component.h"
#include "framework/view_interface.h"
#include "framework/window.h"
#include "platform/toolkit/vstgui.h"

namespace ov1 {

class COVPluginToolbar : public VSTGUI::CAutoLayoutContainerView,
                         public VSTGUI::IControlListener,
                         private preset_manager,
                         public iparameter_change_listener_v1,
                         private VSTGUI::IOptionMenuListener {
public:
    // The component must be alive and have a host; the window is only
    // stored (parent of alerts, closed by the close button).
    COVPluginToolbar(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, const std::weak_ptr<icomponent_v1>& component,
                     const std::weak_ptr<window>& window);
    COVPluginToolbar(const COVPluginToolbar& other);
    ~COVPluginToolbar() override;

    VSTGUI::CMessageResult notify(VSTGUI::CBaseObject* sender, VSTGUI::IdStringPtr message) override;
    VSTGUI::CView* newCopy() const override;
    void layoutViews() override;
    void valueChanged(VSTGUI::CControl* control) override;
    void parameter_changed(std::shared_ptr<iparameter_v1> parameter, bool from_host) override;

    void updatePresetMenu();
    void selectPresetByName(std::string const& name);
    void enablePresetDeleteButton();
    // Waits while a timer pass runs, letting the frame redraw; never for the
    // pass that is running further down this thread's own stack.
    void waitForTimerIdle();

    // The option-menu look every toolbar gives its frame (for tests).
    static VSTGUI::GenericOptionMenuTheme const* getOptionMenuTheme();

    // The text of entry 0 of the preset menu and of an unnamed field.
    static constexpr char const* presetPlaceholder = "Preset:";

    bool timerBusy = false;
    language_id uiLanguage = language_id::en;
    VSTGUI::SharedPointer<VSTGUI::CViewContainer> topRow, bottomRow;
    VSTGUI::SharedPointer<VSTGUI::CView> logoView;
    VSTGUI::SharedPointer<COVButton> helpButton;
    VSTGUI::SharedPointer<VSTGUI::CBitmap> deleteIcon, deleteDisabledIcon;
    VSTGUI::SharedPointer<VSTGUI::COptionMenu> presetMenu;
    VSTGUI::SharedPointer<VSTGUI::CTextEdit> presetNameField;
    VSTGUI::SharedPointer<COVButton> saveButton, deleteButton, lutExportButton, undoButton, redoButton,
        closeButton, resetButton, bypassButton;
    VSTGUI::SharedPointer<VSTGUI::CFrame> editorFrame;
    VSTGUI::SharedPointer<VSTGUI::CVSTGUITimer> refreshTimer;
    std::weak_ptr<icomponent_v1> componentRef;
    std::weak_ptr<window> windowRef;
    bool lutExportPending = false;
    // The file type of the last LUT export of this process, "cube" or "3dl":
    // the next export proposes it.
    static inline std::string lastLutExportType = "cube";
    std::function<void()> undoHook, redoHook;

private:
    // The steps of the constructor, in the order they run.
    void buildTopRow(VSTGUI::CCoord width, VSTGUI::CCoord height);
    void buildBottomRow(VSTGUI::CCoord width, VSTGUI::CCoord height);
    // The look of every option menu of the frame.
    static void setupOptionMenuLook(VSTGUI::CFrame* frame, VSTGUI::SharedPointer<VSTGUI::CFontDesc> const& font);
    // The preset menu with its name field, save and delete.
    void buildPresetControls(VSTGUI::SharedPointer<VSTGUI::CFontDesc> const& font);
    // Only for a component that exports its LUT.
    void buildLutExportButton(icomponent_v1* c);
    // Undo and redo, hidden until the owner shows them.
    void buildHistoryButtons();
    // Close, reset and, for a component with a bypass, bypass.
    void buildCommandButtons(icomponent_v1* c);
    void setTooltip(VSTGUI::CView* view, char const* text) const;

    // The menu opens: another editor (the other plug-in, a second host) may
    // have saved, renamed or removed presets since it was filled.
    void onOptionMenuPrePopup(VSTGUI::COptionMenu* menu) override;
    void loadPresetEntry(icomponent_v1& c, int32_t index);
    // After a failed load: a preset file that is gone leaves the menu.
    void dropIfGone(std::string const& path);
    void savePreset();
    void deletePreset();
    void switchBypass(icomponent_v1& c, float value);
    void exportLut(icomponent_v1& c);
    void setDeleteButtonEnabled(bool enabled);
    // A notice (one button) or a confirmation (true: the default button).
    void notice(icomponent_v1& c, std::string const& text);
    // A notice of the localised `text` followed by `reason` as it is.
    void notice_with_reason(icomponent_v1& c, std::string const& text, std::string const& reason);
    bool confirm(icomponent_v1& c, std::string const& text);
    std::string localized(std::string const& text) const;

    // The thread whose timer pass is running (valid while timerBusy).
    std::thread::id passThread;
    // The kit's thread, which built the toolbar; a parameter changed on any
    // other thread only raises the flag, and the next timer pass disables
    // the delete button.
    std::thread::id kitThread = std::this_thread::get_id();
    std::atomic<bool> presetOutOfStep{false};
    // The timer notifies the toolbar that made it; a copy shares it without
    // owning it.
    bool ownsTimer = true;
};

}  // namespace ov1
