// The effect's editor view: the preview on the left and, on the right, the
// toolbar over a scrolling panel with the theme menu, the theme import, the
// download progress, the colour-wheel pad and the Hue, Chroma and Luminance
// sliders.
//
// Every call into the view kit happens on the thread that built the frame
// (the editor's main thread). Other threads reach the view only through the
// two pending-event flags that schedule_ui_event raises; the idle pass
// clears them and acts on them. A parameter changed on another thread while
// the editor is open only marks the controls as out of step; the next idle
// pass brings them back in line.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/effect_interfaces.h"
#include "framework/value_types.h"
#include "framework/view.h"
#include "platform/toolkit/vstgui.h"

namespace ov1 {

template <class T>
class COVImagePreview;
class COVScrollView;
class COVColorWheelXYPad;
class COVRoundedGreySlider;
class COVButton;
class COVProgressBar;
class COVPluginToolbar;
class iparameter_v1;

class sorvane_ui : public cview_v1, public VSTGUI::CBaseObject {
public:
    enum eScheduleEvent { eThemeChanged = view_event_theme_changed, eThemeListChanged = view_event_theme_list_changed };
    static constexpr int ui_event_theme_changed = eThemeChanged;
    static constexpr int ui_event_theme_list_changed = eThemeListChanged;

    // Layout of the right-hand side, in frame units.
    static constexpr double panelWidth = 494;
    static constexpr double toolbarHeight = 64;
    static constexpr double panelContentHeight = 760;
    static constexpr double scrollbarWidth = 12;
    // The panel's container, less the scroll bar.
    static constexpr double panelInnerWidth = panelWidth - scrollbarWidth;
    static constexpr double themeMenuTop = 40;
    static constexpr double wheelPadTop = 108;
    // The theme menu's tag: no parameter has this uid.
    static constexpr int32_t themeMenuTag = static_cast<int32_t>(0xF3C81D1Cu);
    static constexpr int32_t importButtonTag = 0x6C6F6164;  // 'load'
    static constexpr uint32_t tooltipDelay = 4000;

    explicit sorvane_ui(std::weak_ptr<icomponent_v1> component);
    ~sorvane_ui() override;

    void close() override;
    bool idle() override;
    void init_view() override;
    void set_control_from_parameter(std::shared_ptr<iparameter_v1> parameter, bool from_host) override;

    void valueChanged(VSTGUI::CControl* control) override;
    void controlBeginEdit(VSTGUI::CControl* control) override;
    void controlEndEdit(VSTGUI::CControl* control) override;

    // Hands the rendered preview to the preview control, which keeps a copy.
    void set_preview_image(image& preview) override;

    // The one operation any thread may call. False for an unknown event.
    bool schedule_ui_event(int event) override;

    void setThemeInComponent(uint32_t uid);
    void setGuiFromComponentTheme();
    void updateThemeListFromComponent();
    void handleThemeDownloadInGui();
    // The progress bar and the label for a download percentage p: below 0
    // no download runs, 0 to 100 (and beyond, shown full) one runs; a p that
    // is no number changes nothing.
    void showDownloadPercentage(float p);
    std::string openFolderDialog();
    VSTGUI::SharedPointer<VSTGUI::CBitmap> getThemeNotAvailableBackground();
    void alertBox(std::string const& text, std::string const& title);
    void setWheelAndSlidersEnabled(bool enabled);

    // The controls, valid from init_view until close (for tests and the
    // adapters' editor loops).
    VSTGUI::CFrame* getFrame() const { return frame.get(); }
    COVImagePreview<sorvane_ui>* getImagePreview() const { return imagePreview; }
    COVScrollView* getPreviewScrollView() const { return previewScrollView; }
    VSTGUI::CScrollView* getPanelScrollView() const { return panelScrollView; }
    COVPluginToolbar* getToolbar() const { return toolbar; }
    COVColorWheelXYPad* getWheelPad() const { return wheelPad; }
    std::vector<COVRoundedGreySlider*> const& getSliders() const { return sliders; }
    VSTGUI::COptionMenu* getThemeMenu() const { return themeMenu; }
    VSTGUI::CTextEdit* getThemeNameEdit() const { return themeNameEdit; }
    COVButton* getImportButton() const { return importButton; }
    COVProgressBar* getProgressBar() const { return progressBar; }
    VSTGUI::CTextLabel* getListUpdatedLabel() const { return listUpdatedLabel; }
    VSTGUI::CBitmap* getWheelBackground() const { return wheelBackground.get(); }

protected:
    VSTGUI::SharedPointer<VSTGUI::CFrame> frame;
    COVImagePreview<sorvane_ui>* imagePreview = nullptr;
    COVScrollView* previewScrollView = nullptr;
    VSTGUI::CScrollView* panelScrollView = nullptr;
    COVColorWheelXYPad* wheelPad = nullptr;
    std::vector<COVRoundedGreySlider*> sliders;
    VSTGUI::COptionMenu* themeMenu = nullptr;
    VSTGUI::CTextEdit* themeNameEdit = nullptr;
    COVButton* importButton = nullptr;
    COVProgressBar* progressBar = nullptr;
    VSTGUI::CTextLabel* listUpdatedLabel = nullptr;
    VSTGUI::SharedPointer<VSTGUI::CBitmap> wheelBackground;
    std::atomic<bool> themeChangedPending{false};
    std::atomic<bool> themeListChangedPending{false};

private:
    // The steps of init_view, in the order they run. openFrame is false when
    // the frame cannot be opened on the window (the unopened frame stays).
    bool openFrame(double width, double height, double scale);
    void buildPreview(double width, double height);
    void buildToolbar(double width);
    // The container of the scrolling panel under the toolbar.
    VSTGUI::CViewContainer* buildPanel(double width, double height);
    VSTGUI::CRect buildThemeMenu(VSTGUI::CViewContainer* panel, language_id language);
    void buildThemeNameField(VSTGUI::CViewContainer* panel, VSTGUI::CRect const& menuRect, language_id language);
    void buildImportButton(VSTGUI::CViewContainer* panel, VSTGUI::CRect const& menuRect, language_id language);
    void buildDownloadStatus(VSTGUI::CViewContainer* panel, VSTGUI::CRect const& menuRect, language_id language);
    VSTGUI::CRect buildWheelPad(VSTGUI::CViewContainer* panel, language_id language);
    void buildSliders(VSTGUI::CViewContainer* panel, VSTGUI::CRect const& padRect, language_id language);

    // Moves the slider or the wheel pad of `parameter` to its value; true
    // when a control of this view shows that parameter.
    bool moveControlTo(iparameter_v1& parameter);
    void runImport();
    void releaseControls();
    bool onKitThread() const;

    // The toolbar, a parameter-change listener of this view.
    COVPluginToolbar* toolbar = nullptr;
    // The thread that built the frame; the only one that may touch it.
    std::atomic<std::thread::id> kitThread{};
    // Set when a parameter changed on another thread while the frame exists.
    std::atomic<bool> controlsOutOfStep{false};
};

}  // namespace ov1
