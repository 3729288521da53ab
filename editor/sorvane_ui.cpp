// The effect's editor view: building the frame and its controls, keeping
// them in step with the component (parameters, current theme, theme list,
// download progress) and turning control edits into parameter changes,
// theme selections and theme imports.
#include "editor/sorvane_ui.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "editor/ov_bitmaps.h"
#include "editor/ov_buttons.h"
#include "editor/ov_color_wheel_pad.h"
#include "editor/ov_image_preview.h"
#include "editor/ov_scroll_view.h"
#include "editor/ov_slider.h"
#include "editor/plugin_toolbar.h"
#include "engine/effect_interfaces.h"
#include "framework/component.h"
#include "framework/host.h"
#include "framework/localized_text.h"
#include "framework/parameter.h"
#include "framework/utils.h"
#include "library/theme_collection.h"
#include "library/theme_store.h"
#include "platform/toolkit/cnewfileselector.h"

namespace ov1 {

using namespace VSTGUI;

namespace {

// Colours are given as red, green, blue and alpha. The alpha of 0 in `invisible` hides the theme
// menu's own text and the frames and backgrounds of the name field and the list-updated label.
CColor const panelGrey{47, 47, 47, 255};
CColor const black{0, 0, 0, 255};
CColor const invisible{255, 255, 255, 0};
CColor const lightText{200, 200, 200, 255};
CColor const padFrame{87, 87, 87, 255};
CColor const progressGreen{26, 186, 0, 255};

// Computed at compile time from the parameter's name; the number passed equals the name's length
// in characters, as it does for the three slider rows below. close() looks up the bypass parameter
// by this uid.
constexpr uid global_bypass_uid = uid_from_name_c("Global Bypass", 13);

// Each text holds one version per language in braces, and get_localized_string resolves it for the
// host's language. Every control resolves its text once, when the view is built.
constexpr char const* text_select_theme = "{en:Select theme}{de:Theme auswählen}";
constexpr char const* text_select_theme_here = "{en:Select theme here}{de:Theme hier auswählen}";
constexpr char const* text_import_tooltip = "{en:Import theme from folder}{de:Theme importieren (Ordner auswählen)}";
constexpr char const* text_downloading =
    "{en:Downloading themes from server...}{de:Themen werden vom Server geholt...}";
constexpr char const* text_list_updated =
    "{en:The Theme list has been updated.}{de:Die Theme-Liste wurde aktualisiert.}";
constexpr char const* text_pad_tooltip =
    "{en:Adjust angle and strength of selected theme}{de:Winkel und Stärke der ausgewählen Theme anpassen}";
constexpr char const* text_no_folder = "{en:No folder selected.}{de:Kein Ordner ausgewählt.}";
// The imported theme's name goes between the two pieces; each piece is
// localised on its own, so that braces in a name cannot upset the texts.
constexpr char const* text_imported_before = "{en:Theme }{de:Der Import der Theme }";
constexpr char const* text_imported_after = "{en: imported successfully!}{de: war erfolgreich! }";

// One row of the slider block under the wheel pad. The row's tag becomes the slider's control tag,
// and valueChanged later reads it back as the uid of the parameter to change.
struct slider_row {
    char const* name;
    uint32_t tag;  // uid of the parameter of the same name
    double offset;  // below the wheel pad
    // Shown as the slider's tooltip after localisation.
    char const* tooltip;
};

// The rows begin 40, 100 and 160 units below the pad's bottom edge, so they are spaced 60 units
// apart.
slider_row const slider_rows[] = {
    {"Hue", uid_from_name_c("Hue", 3), 40,
     "{en:Increase or decrease the hue component}{de:Stärke des Effektes für die Hue-Komponente einstellen}"},
    {"Chroma", uid_from_name_c("Chroma", 6), 100,
     "{en:Increase or decrease the chroma component}{de:Stärke des Effektes für die Chroma-Komponente "
     "einstellen}"},
    {"Luminance", uid_from_name_c("Luminance", 9), 160,
     "{en:Increase or decrease the luminance component}{de:Stärke des Effektes für die Luminance-Komponente "
     "einstellen}"},
};

// Each call loads a new owned bitmap from the resources. The scale is passed to COVBitmap, and
// every picture here uses 2.
SharedPointer<CBitmap> load_bitmap(char const* name, double scale) {
    return makeOwned<COVBitmap>(CResourceDescription(name), scale);
}

// Null when the parameter is missing or is not a continuous one. valueChanged relies on this to
// skip parameters that are not continuous.
std::shared_ptr<cparameter_continuous_v1> continuous(std::shared_ptr<iparameter_v1> p) {
    return std::dynamic_pointer_cast<cparameter_continuous_v1>(std::move(p));
}

// The themes of a component, null when it offers none. Valid while the
// caller holds the component.
theme_provider* themes_of(icomponent_v1* c) {
    iobject* found = nullptr;
    if (c == nullptr || !c->query_interface("theme_provider", &found) || found == nullptr) return nullptr;
    return static_cast<theme_provider*>(found);
}

void set_tooltip(CView* view, language_id language, char const* text) {
    view->setTooltipText(get_localized_string(language, text).c_str());
}

// Gives a scrollbar the panel's colours and an initial position. The preview's scrollbars start at
// 0.5, in the middle, and the panel's at 0, the top. A view that has no such scrollbar is skipped.
void colour_scrollbar(CScrollbar* bar, float value) {
    if (bar == nullptr) return;
    bar->setBackgroundColor(black);
    bar->setFrameColor(black);
    bar->setScrollerColor(panelGrey);
    bar->setValue(value);
}

}  // namespace

sorvane_ui::sorvane_ui(std::weak_ptr<icomponent_v1> component) : cview_v1(std::move(component)) {}

// releaseControls also clears these fields, but it runs only while a frame exists. So they are
// cleared here in every case.
sorvane_ui::~sorvane_ui() {
    // A view that goes without being closed takes its frame with it: the
    // controls and the toolbar's timer must not outlive their listener.
    if (frame) releaseControls();
    wheelBackground = nullptr;
    sliders.clear();
    frame = nullptr;
}

// After releaseControls or before any frame has opened, kitThread holds the empty id, so no thread
// counts as the kit's thread. set_control_from_parameter then neither touches controls nor flags
// them for catching up.
bool sorvane_ui::onKitThread() const {
    std::thread::id const id = kitThread.load();
    return id != std::thread::id() && id == std::this_thread::get_id();
}

// Layout ---------------------------------------------------------------------

void sorvane_ui::init_view() {
    // An Option-click puts a control back to its default value.
    CControl::kDefaultValueModifier = kAlt;

    double const s = iutils::get_instance()->get_dpi_scale();
    rect const size = get_rect();
    // The frame works in unscaled units, and openFrame's setZoom(s) scales them back up. For
    // example, a 1200×800 pixel rect at a DPI scale of 2 gives a 600×400 frame.
    double const W = size.width / s;
    double const H = size.height / s;

    // If the frame fails to open, nothing is built. The frame pointer stays set, and the next
    // openFrame releases it.
    if (!openFrame(W, H, s)) return;
    buildPreview(W, H);

    // Every text is resolved once, here, in the host's language.
    auto c = component.lock();
    auto host = c ? c->get_host() : nullptr;
    // With no component or no host, the texts fall back to English.
    language_id const language = host ? host->get_language() : language_id::en;

    buildToolbar(W);
    CViewContainer* panel = buildPanel(W, H);
    // The not-available picture sizes the theme menu and the wheel pad.
    sliders.clear();
    wheelBackground = getThemeNotAvailableBackground();
    CRect const menuRect = buildThemeMenu(panel, language);
    buildThemeNameField(panel, menuRect, language);
    buildImportButton(panel, menuRect, language);
    buildDownloadStatus(panel, menuRect, language);
    CRect const padRect = buildWheelPad(panel, language);
    buildSliders(panel, padRect, language);

    // The menu lists the collection from the start: a download run that
    // would fill it may never come (no theme server, or offline).
    updateThemeListFromComponent();

    // Starts the theme download chain. Its progress reaches the view only through idle, which
    // polls the download percentage and reads the pending flags set by schedule_ui_event.
    if (auto* effect = themes_of(c.get())) effect->downloadThemesIfNeededThenUpdateVaultThenUpdateGuiThemeList();

    // This runs after the menu is filled, so the current theme's entry can be found by its tag and
    // selected.
    setGuiFromComponentTheme();
}

bool sorvane_ui::openFrame(double width, double height, double scale) {
    // A frame left over from an opening that failed goes first.
    releaseControls();
    frame = makeOwned<CFrame>(CRect(0, 0, width, height));
    if (!window || !frame->open(window->get_content_view())) return false;
    // The thread is recorded only once the frame is open. From then on, only this thread may touch
    // the controls.
    kitThread.store(std::this_thread::get_id());

    frame->setBackgroundColor(panelGrey);
    frame->invalid();
    frame->enableTooltips(true, tooltipDelay);
    frame->setZoom(scale);
    return true;
}

void sorvane_ui::buildPreview(double width, double height) {
    // Preview on the left.
    CRect const previewRect(0, 0, width - panelWidth, height);
    // Views created with new are handed to their container by addView, and the frame's close
    // releases them. The fields only point at them.
    imagePreview = new COVImagePreview<sorvane_ui>(previewRect, component);
    previewScrollView = new COVScrollView(previewRect, previewRect,
                                          CScrollView::kHorizontalScrollbar | CScrollView::kVerticalScrollbar |
                                              CScrollView::kAutoHideScrollbars);
    previewScrollView->setBackgroundColor(black);
    previewScrollView->setScrollbarWidth(scrollbarWidth);
    colour_scrollbar(previewScrollView->getHorizontalScrollbar(), 0.5f);
    colour_scrollbar(previewScrollView->getVerticalScrollbar(), 0.5f);
    previewScrollView->addView(imagePreview);
    frame->addView(previewScrollView);
}

void sorvane_ui::buildToolbar(double width) {
    // Toolbar on top of the right-hand side.
    toolbar = new COVPluginToolbar(CRect(width - panelWidth, 0, width, toolbarHeight), frame, component,
                                   std::weak_ptr<ov1::window>(window));
    // Paired with the unregister call in releaseControls, so that no parameter change reaches the
    // toolbar after its frame is gone.
    register_parameter_change_listener(toolbar);
    if (toolbar->undoButton) toolbar->undoButton->setVisible(true);
    if (toolbar->redoButton) toolbar->redoButton->setVisible(true);
    // No hooks: undo and redo go to the component itself.
    toolbar->undoHook = nullptr;
    toolbar->redoHook = nullptr;
    frame->addView(toolbar);
}

CViewContainer* sorvane_ui::buildPanel(double width, double height) {
    auto panelImage = makeOwned<CBitmap>(CResourceDescription("panel_first.png"));
    auto panelTiles =
        makeOwned<CNinePartTiledBitmap>(panelImage->getPlatformBitmap(), CNinePartTiledDescription(3, 3, 3, 3));
    auto panelBitmap = makeOwned<CCachedNinePartTiledBitmap>(panelTiles.get());

    // The scrolling panel below the toolbar.
    CRect const panelRect(width - panelWidth, toolbarHeight, width,
                          toolbarHeight + std::abs(height - toolbarHeight));
    panelScrollView = new CScrollView(panelRect, CRect(0, 0, panelWidth, panelContentHeight),
                                      CScrollView::kVerticalScrollbar | CScrollView::kDontDrawFrame);
    panelScrollView->setBackgroundColor(panelGrey);
    panelScrollView->setScrollbarWidth(scrollbarWidth);
    if (CScrollbar* bar = panelScrollView->getVerticalScrollbar()) {
        colour_scrollbar(bar, 0.f);
        bar->setWheelInc(0.02f);
    }
    frame->addView(panelScrollView);

    auto* panel = new CViewContainer(CRect(0, 0, panelInnerWidth, panelContentHeight));
    // The tiled panel picture is prepared once, at the content's full size, before it becomes the
    // panel's background.
    panelBitmap->cacheForSize(frame, panelInnerWidth, panelContentHeight);
    panelScrollView->addView(panel);
    panel->setBackground(panelBitmap);
    return panel;
}

CRect sorvane_ui::buildThemeMenu(CViewContainer* panel, language_id language) {
    // The not-available picture's width, which init_view sets before this call. The menu bitmaps
    // are scaled to this width, so the menu and the pad line up.
    double const wN = wheelBackground ? wheelBackground->getWidth() : 0;
    SharedPointer<CBitmap> menuBack, menuBackClicked;
    {
        auto menuImage = load_bitmap("preset_menu.png", 2);
        auto menuClickedImage = load_bitmap("preset_menu_clicked.png", 2);
        menuBack = createScaledBitmap(frame, menuImage, static_cast<int>(wN));
        menuBackClicked = createScaledBitmap(frame, menuClickedImage, static_cast<int>(wN));
    }
    double const wM = menuBack ? menuBack->getWidth() : 0;
    double const hM = menuBack ? menuBack->getHeight() : 0;

    // The menu, a 6-unit gap and the 24-unit import button, centred together.
    double const menuX = (panelInnerWidth - (wM + 1)) / 2 - 15;
    CRect const menuRect(menuX, themeMenuTop, menuX + wM + 1, themeMenuTop + hM + 1);
    // The menu sends its changes to this view's valueChanged. Its items carry theme uids as their
    // tags.
    themeMenu = new COptionMenu(menuRect, this, themeMenuTag, menuBack, menuBackClicked, 0);
    // The name field over the menu shows the text.
    themeMenu->setFontColor(invisible);
    set_tooltip(themeMenu, language, text_select_theme);
    panel->addView(themeMenu);
    return menuRect;
}

void sorvane_ui::buildThemeNameField(CViewContainer* panel, CRect const& menuRect, language_id language) {
    // It leaves the menu's arrow uncovered.
    themeNameEdit = new CTextEdit(CRect(menuRect.left, menuRect.top, menuRect.right - 24, menuRect.bottom), this, -1,
                                  get_localized_string(language, text_select_theme_here).c_str(), nullptr, 0);
    themeNameEdit->setTextInset(CPoint(5, 0));
    themeNameEdit->setFrameColor(invisible);
    themeNameEdit->setFontColor(lightText);
    themeNameEdit->setBackColor(invisible);
    themeNameEdit->setHoriAlign(kLeftText);
    themeNameEdit->setFont(themeMenu->getFont());
    panel->addView(themeNameEdit);
}

void sorvane_ui::buildImportButton(CViewContainer* panel, CRect const& menuRect, language_id language) {
    auto icon = load_bitmap("icon_load.png", 2);
    // The button spans from 6 to 30 units right of the menu and is 22 units high. Its kick style
    // makes valueChanged see a value above 0.5 on the press.
    importButton = new COVButton(CRect(menuRect.right + 6, menuRect.top, menuRect.right + 30, menuRect.top + 22),
                                 this, -1, CTextButton::kKickStyle, "button.png");
    importButton->setIcon(icon);
    importButton->setWantsFocus(false);
    importButton->setTag(importButtonTag);
    set_tooltip(importButton, language, text_import_tooltip);
    panel->addView(importButton);
}

void sorvane_ui::buildDownloadStatus(CViewContainer* panel, CRect const& menuRect, language_id language) {
    // The progress bar and the list-updated label share their place under
    // the menu; at most one of them shows.
    progressBar = new COVProgressBar(CRect(menuRect.left, menuRect.top + 30, menuRect.right, menuRect.top + 37));
    progressBar->progress = 0.f;
    progressBar->barColor = progressGreen;
    set_tooltip(progressBar, language, text_downloading);
    progressBar->setVisible(false);
    panel->addView(progressBar);

    // The label is 14 units high at the same place as the bar. It is shown when a running download
    // ends or when the list's entry count changes.
    listUpdatedLabel = new CTextLabel(CRect(menuRect.left, menuRect.top + 30, menuRect.right, menuRect.top + 44),
                                      nullptr, nullptr, 0);
    listUpdatedLabel->setFont(themeMenu->getFont());
    listUpdatedLabel->setText(get_localized_string(language, text_list_updated));
    listUpdatedLabel->setVisible(false);
    listUpdatedLabel->setBackColor(invisible);
    listUpdatedLabel->setFrameWidth(0);
    listUpdatedLabel->setFontColor(lightText);
    listUpdatedLabel->setHoriAlign(kLeftText);
    listUpdatedLabel->setTextInset(CPoint(5, 0));
    panel->addView(listUpdatedLabel);
}

CRect sorvane_ui::buildWheelPad(CViewContainer* panel, language_id language) {
    double const wN = wheelBackground ? wheelBackground->getWidth() : 0;
    double const hN = wheelBackground ? wheelBackground->getHeight() : 0;
    // The wheel pad, centred, its corners on whole units.
    double const padX = (panelInnerWidth - (wN + 1)) / 2;
    // Rounds half up to whole units. For example, an inner width of 300 and a picture 200 wide
    // give padX = (300 − 201) / 2 = 49.5, so the left edge is 50.
    auto whole = [](double v) { return std::floor(v + 0.5); };
    CRect const padRect(whole(padX), whole(wheelPadTop), whole(padX + wN + 1), whole(wheelPadTop + hN + 1));
    // The pad sends its changes to this view, and valueChanged turns its angle and strength into
    // parameter values through its two tags.
    wheelPad = new COVColorWheelXYPad(padRect);
    wheelPad->setListener(this);
    wheelPad->setBackground(wheelBackground);
    wheelPad->setFrameWidth(2.5);
    wheelPad->setRoundRectRadius(12);
    // The packed value of the pad's centre (x = y = 0.5).
    wheelPad->setDefaultValue(0.50005f);
    wheelPad->setValue(0.50005f);
    wheelPad->setFontColor(invisible);
    wheelPad->setWheelInc(0.04f);
    wheelPad->setFrameColor(padFrame);
    set_tooltip(wheelPad, language, text_pad_tooltip);
    panel->addView(wheelPad);
    wheelPad->setFrameWidth(3);
    return padRect;
}

void sorvane_ui::buildSliders(CViewContainer* panel, CRect const& padRect, language_id language) {
    // Hue, Chroma and Luminance under the pad, as wide as the pad.
    auto handle = load_bitmap("slider_handle.png", 2);
    // The slider's height is the handle's height in whole units plus 18. For example, a handle 28
    // high gives sliders 46 units tall.
    double const sliderHeight = static_cast<int>(handle ? handle->getHeight() : 0) + 18;
    double const handleWidth = handle ? handle->getWidth() : 0;
    for (auto const& row : slider_rows) {
        CRect const r(padRect.left, padRect.bottom + row.offset, padRect.right,
                      padRect.bottom + row.offset + sliderHeight);
        // The handle travels from the pad's left edge to its right edge less the handle's width,
        // so it never overhangs the pad.
        auto* slider = new COVRoundedGreySlider(r, this, static_cast<int32_t>(row.tag),
                                                static_cast<int32_t>(padRect.left),
                                                static_cast<int32_t>(padRect.right - handleWidth), handle, row.name);
        slider->setSliderMode(CSliderMode::kTouchMode);
        slider->setOffsetHandle(CPoint(0, 14));
        // A range of 0..200 with a default of 100. valueChanged passes only the normalized 0..1
        // position to the parameter, so this range does not reach the component.
        slider->setMin(0);
        slider->setMax(200);
        slider->setDefaultValue(100);
        sliders.push_back(slider);
        set_tooltip(slider, language, row.tooltip);
        panel->addView(slider);
    }
}

// Lifecycle --------------------------------------------------------------------

void sorvane_ui::releaseControls() {
    // The toolbar is deleted with the frame: no parameter change may reach it
    // afterwards.
    if (toolbar) unregister_parameter_change_listener(toolbar);
    // Every pointer is cleared before the frame closes. The frame's close takes all the views with
    // it, including the ones these fields point at.
    toolbar = nullptr;
    // This cuts the link to the kit's thread first, so set_control_from_parameter from any thread
    // stops reaching the controls.
    kitThread.store(std::thread::id());
    imagePreview = nullptr;
    previewScrollView = nullptr;
    panelScrollView = nullptr;
    wheelPad = nullptr;
    sliders.clear();
    themeMenu = nullptr;
    themeNameEdit = nullptr;
    importButton = nullptr;
    progressBar = nullptr;
    listUpdatedLabel = nullptr;
    if (frame) {
        frame->close();
        frame = nullptr;
    }
    wheelBackground = nullptr;
    // A catch-up flagged for the old controls must not run against a frame opened later.
    controlsOutOfStep.store(false);
}

void sorvane_ui::close() {
    auto c = component.lock();
    if (c) {
        // Closing the editor always switches the bypass off, and false means the change is not
        // marked as coming from the host. Then the download stops and the controls go.
        auto bypass = std::dynamic_pointer_cast<cparameter_boolean_v1>(c->get_parameter(global_bypass_uid));
        if (bypass) bypass->set_value(false, false);
    }
    if (auto* effect = themes_of(c.get())) effect->stop_download_themes();
    releaseControls();
    cview_v1::close();
}

bool sorvane_ui::idle() {
    if (window) window->pop_pending_messages();
    if (imagePreview) imagePreview->updateBitmap();
    if (frame && !CView::kDirtyCallAlwaysOnMainThread) frame->invalidateDirtyViews();

    // The flag is cleared first, so a change that arrives during this pass sets it again for the
    // next one. Each parameter updates its control, and the frame is redrawn once if any parameter
    // had no control to move.
    if (controlsOutOfStep.exchange(false) && frame && onKitThread()) {
        if (auto c = component.lock()) {
            bool redraw = false;
            for (int i = 0, n = c->get_parameter_count(); i < n; ++i) {
                auto p = c->get_parameter(i);
                if (!p) continue;
                cview_v1::set_control_from_parameter(p, true);
                if (!moveControlTo(*p)) redraw = true;
            }
            if (redraw) frame->invalid();
        }
    }

    // The pending theme changes are applied only while the view is open. Until then the flags stay
    // set and are handled on a later idle pass.
    if (themeChangedPending.load() && is_open()) {
        themeChangedPending.exchange(false);
        setGuiFromComponentTheme();
    }
    if (themeListChangedPending.load() && is_open()) {
        themeListChangedPending.exchange(false);
        updateThemeListFromComponent();
    }
    handleThemeDownloadInGui();
    return true;
}

// These flags may be set from any thread. idle applies them on the kit's thread. Any other event
// is reported as not handled.
bool sorvane_ui::schedule_ui_event(int event) {
    switch (event) {
    case eThemeChanged:
        themeChangedPending.exchange(true);
        return true;
    case eThemeListChanged:
        themeListChangedPending.exchange(true);
        return true;
    default:
        return false;
    }
}

void sorvane_ui::set_preview_image(image& preview) {
    if (imagePreview) imagePreview->setImage(preview);
}

// Parameters and controls --------------------------------------------------------

bool sorvane_ui::moveControlTo(iparameter_v1& parameter) {
    // Only continuous parameters have a slider or pad here. Any other parameter returns false, and
    // the callers redraw the whole frame for it.
    auto* value = dynamic_cast<cparameter_continuous_v1*>(&parameter);
    if (value == nullptr) return false;
    uint32_t const id = parameter.get_uid();
    for (auto* slider : sliders) {
        // A slider being dragged belongs to the user.
        if (slider->isEditing() || static_cast<uint32_t>(slider->getTag()) != id) continue;
        float const normalized = value->get_value_normalized();
        // Comparing first spares a redraw when the slider already shows the value.
        if (slider->getValueNormalized() != normalized) {
            slider->setValueNormalized(normalized);
            slider->invalid();
        }
        return true;
    }
    // The pad's parameters get their plain value, not the normalized one. While the user drags the
    // pad, it is left as it is.
    if (wheelPad && !wheelPad->isEditing()) {
        if (wheelPad->getAngleTag() == id) {
            wheelPad->setAngle(value->get_value());
            return true;
        }
        if (wheelPad->getStrengthTag() == id) {
            wheelPad->setStrength(value->get_value());
            return true;
        }
    }
    return false;
}

void sorvane_ui::set_control_from_parameter(std::shared_ptr<iparameter_v1> parameter, bool from_host) {
    if (!onKitThread()) {
        // Only the kit's thread may touch the controls, the toolbar's among
        // them (it listens for changes): it catches up on its next idle pass.
        if (parameter && kitThread.load() != std::thread::id()) controlsOutOfStep.store(true);
        return;
    }
    cview_v1::set_control_from_parameter(parameter, from_host);
    if (!parameter) return;
    if (!frame) return;
    // A change with no control of its own here (the bypass, which the
    // toolbar shows) redraws everything when it came from the host.
    if (!moveControlTo(*parameter) && from_host) frame->invalid();
}

void sorvane_ui::valueChanged(CControl* control) {
    if (control == nullptr) return;

    if (auto* pad = dynamic_cast<COVColorWheelXYPad*>(control)) {
        // A pad is handled when it shares at least one tag with this view's pad. Both values are
        // then read from this view's pad and sent as plain values.
        if (!wheelPad ||
            (pad->getAngleTag() != wheelPad->getAngleTag() && pad->getStrengthTag() != wheelPad->getStrengthTag()))
            return;
        float const angle = wheelPad->getAngle();
        float const strength = wheelPad->getStrength();
        uid const angleUid = wheelPad->getAngleTag();
        uid const strengthUid = wheelPad->getStrengthTag();
        if (auto c = component.lock()) {
            if (auto p = continuous(c->get_parameter(angleUid))) p->set_value(angle, false);
            if (auto p = continuous(c->get_parameter(strengthUid))) p->set_value(strength, false);
        }
        return;
    }

    if (auto* slider = dynamic_cast<CHorizontalSlider*>(control)) {
        if (auto c = component.lock()) {
            // The slider's tag is the parameter's uid, and its 0..1 position is passed on as the
            // normalized value.
            if (auto p = continuous(c->get_parameter(static_cast<uid>(slider->getTag()))))
                p->set_value_normalized(slider->getValueNormalized(), false);
        }
        return;
    }

    if (themeMenu && control == themeMenu) {
        if (!component.lock()) return;
        CMenuItem* entry = themeMenu->getCurrent();
        if (entry == nullptr) return;
        // Picking a theme dismisses the list-updated note. The pick is saved with an undo snapshot
        // around it, and then the name, the picture and the enabled state are read back from the
        // component.
        if (listUpdatedLabel && listUpdatedLabel->isVisible()) listUpdatedLabel->setVisible(false);
        setThemeInComponent(static_cast<uint32_t>(entry->getTag()));
        setGuiFromComponentTheme();
        return;
    }

    // The import button's tag decides this case. The press of the kick-style button arrives with a
    // value above 0.5, and only then does the import run.
    if (control->getTag() == importButtonTag && control->getValue() > 0.5f) runImport();
}

void sorvane_ui::controlBeginEdit(CControl* control) {
    // The pad edits two parameters but carries no parameter tag of its own:
    // its drag gets its snapshot here.
    if (auto* pad = dynamic_cast<COVColorWheelXYPad*>(control)) {
        auto c = component.lock();
        // The snapshot is taken only when the component has at least one of the pad's two
        // parameters. controlEndEdit checks the same condition, so the begin and end calls come in
        // pairs.
        if (c && (c->get_parameter(static_cast<uid>(pad->getAngleTag())) ||
                  c->get_parameter(static_cast<uid>(pad->getStrengthTag()))))
            c->save_state(true);
    }
    cview_v1::controlBeginEdit(control);
}

void sorvane_ui::controlEndEdit(CControl* control) {
    if (auto* pad = dynamic_cast<COVColorWheelXYPad*>(control)) {
        auto c = component.lock();
        if (c && (c->get_parameter(static_cast<uid>(pad->getAngleTag())) ||
                  c->get_parameter(static_cast<uid>(pad->getStrengthTag()))))
            c->save_state(false);
    }
    cview_v1::controlEndEdit(control);
}

// Themes ---------------------------------------------------------------------

void sorvane_ui::setThemeInComponent(uint32_t uid) {
    auto c = component.lock();
    auto* effect = themes_of(c.get());
    if (effect == nullptr) return;
    // The theme change is wrapped in save_state(true) and save_state(false), so it forms one step
    // for undo.
    c->save_state(true);
    effect->set_current_theme_by_uuid(uid);
    c->save_state(false);
}

void sorvane_ui::setGuiFromComponentTheme() {
    auto c = component.lock();
    auto* effect = themes_of(c.get());
    if (effect == nullptr) return;

    uint32_t const id = effect->get_current_theme_uuid();
    if (themeNameEdit && themeMenu) {
        // With no current theme (id 0), the pad and sliders are disabled and everything else is
        // left as it was. This early return happens only when both the name field and the menu
        // exist.
        if (id == 0) {
            setWheelAndSlidersEnabled(false);
            return;
        }
        std::string const name = effect->get_current_theme_name();
        if (!name.empty()) {
            themeNameEdit->setText(name);
            themeNameEdit->invalid();
        }
        // The menu entry whose tag equals the theme's uid becomes the current one. If no entry
        // matches, the previous selection stays.
        for (int32_t i = 0; i < themeMenu->getNbEntries(); ++i) {
            if (static_cast<uint32_t>(themeMenu->getEntry(i)->getTag()) == id) {
                themeMenu->setCurrent(i);
                break;
            }
        }
    }

    // The theme's wheel image, drawn at half its pixel size. Bytes that are
    // no image count as no image.
    SharedPointer<CBitmap> picture;
    auto bytes = effect->get_current_wheel_background_data();
    // The byte count must fit the uint32_t that createFromMemory takes. Only a theme in the
    // collection, with non-empty bytes that decode, yields a picture.
    if (effect->is_theme_in_collection(id) && bytes && !bytes->empty() &&
        bytes->size() <= std::numeric_limits<uint32_t>::max()) {
        if (auto decoded = IPlatformBitmap::createFromMemory(bytes->data(), static_cast<uint32_t>(bytes->size()))) {
            decoded->setScaleFactor(2);
            picture = makeOwned<CBitmap>(decoded);
        }
    }
    bool const available = picture.get() != nullptr;
    // Without a picture, the pad shows the not-available image, and the pad and sliders take no
    // mouse input.
    wheelBackground = available ? picture : getThemeNotAvailableBackground();
    setWheelAndSlidersEnabled(available);

    if (wheelPad) {
        wheelPad->setBackground(wheelBackground);
        wheelPad->invalid();
    }
    // The render is requested after the controls are updated. Here c is not null, because effect
    // came from it.
    if (auto host = c->get_host()) host->schedule_render();
}

SharedPointer<CBitmap> sorvane_ui::getThemeNotAvailableBackground() {
    auto c = component.lock();
    auto host = c ? c->get_host() : nullptr;
    // The German picture is used only when a host reports German. Every other case, including
    // having no host, uses the English one.
    bool const german = host && host->get_language() == language_id::de;
    return load_bitmap(german ? "theme_nicht_verfuegbar.png" : "theme_not_available.png", 2);
}

void sorvane_ui::updateThemeListFromComponent() {
    auto c = component.lock();
    auto* effect = themes_of(c.get());
    if (effect == nullptr || !themeMenu) return;

    // The entry count before the refresh is kept so a change in the list's size can be told apart.
    int32_t const before = themeMenu->getNbEntries();
    themeMenu->removeAllEntry();
    // A copy taken under the collection's lock: the download thread may
    // refill it at any time.
    auto const names = effect->get_theme_names();
    std::vector<std::pair<uint32_t, std::string>> entries(names.begin(), names.end());
    // Byte order of the names (capitals before small letters, a prefix
    // first); the uid never decides.
    std::sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) { return a.second < b.second; });
    // Each menu item's tag is the theme's uid cast to int32_t. valueChanged and
    // setGuiFromComponentTheme cast it back to uint32_t.
    for (auto const& [id, name] : entries) themeMenu->addEntry(new CMenuItem(name, static_cast<int32_t>(id)));

    // The note is shown only when the menu had entries before, the count changed and no download
    // is running (a negative percentage). For example, 12 entries becoming 13 after a download
    // shows it; the first filling from 0 does not.
    if (before >= 1 && themeMenu->getNbEntries() != before && listUpdatedLabel &&
        effect->get_download_percentage() < 0) {
        listUpdatedLabel->setVisible(true);
        listUpdatedLabel->invalid();
    }
    themeMenu->invalid();
}

void sorvane_ui::handleThemeDownloadInGui() {
    auto c = component.lock();
    auto* effect = themes_of(c.get());
    if (effect == nullptr) return;
    showDownloadPercentage(effect->get_download_percentage());
}

void sorvane_ui::showDownloadPercentage(float p) {
    // A NaN percentage leaves the display as it is.
    if (std::isnan(p)) return;
    if (p < 0) {
        // A download that was being shown has ended.
        if (progressBar && progressBar->isVisible() && is_open()) {
            progressBar->setVisible(false);
            if (listUpdatedLabel) listUpdatedLabel->setVisible(true);
        }
        return;
    }
    if (!progressBar || !is_open()) return;
    if (!progressBar->isVisible()) {
        progressBar->setVisible(true);
        if (listUpdatedLabel && listUpdatedLabel->isVisible()) listUpdatedLabel->setVisible(false);
    }
    // The percentage becomes a fraction. For example, 42.5 gives 0.425, and anything above 100
    // shows as a full bar.
    progressBar->progress = std::clamp(p / 100.f, 0.f, 1.f);
    progressBar->invalid();
}

void sorvane_ui::setWheelAndSlidersEnabled(bool enabled) {
    // Only the mouse input changes. The controls' values stay as they are.
    if (wheelPad) wheelPad->setMouseEnabled(enabled);
    for (auto* slider : sliders) slider->setMouseEnabled(enabled);
}

// Import -----------------------------------------------------------------------

std::string sorvane_ui::openFolderDialog() {
    auto selector = owned(CNewFileSelector::create(frame, CNewFileSelector::kSelectDirectory));
    selector->setTitle("Select Folder with Theme");
    // A cancelled dialog or an empty selection gives an empty path, and runImport reports that as
    // no folder selected.
    if (!selector->runModal() || selector->getNumSelectedFiles() == 0) return {};
    return selector->getSelectedFile(0);
}

void sorvane_ui::alertBox(std::string const& text, std::string const& title) {
    // The alert is attached to the window's handle when there is one. alert_box takes the title
    // before the text.
    iutils::get_instance()->alert_box(window ? window->get_handle() : nullptr, title, text, "");
}

void sorvane_ui::runImport() {
    auto c = component.lock();
    auto* effect = themes_of(c.get());
    if (effect == nullptr) return;
    auto host = c->get_host();
    // Without a host or a window, the import neither asks for a folder nor shows any message.
    if (!host || !window) return;
    language_id const language = host->get_language();

    std::string const folder = openFolderDialog();
    if (folder.empty()) {
        alertBox(get_localized_string(language, text_no_folder), c->get_name());
        return;
    }
    std::pair<std::string, uint32_t> imported;
    std::string error;
    // On success, `imported` holds the theme's name and uid, and the uid is used as its menu tag.
    // On failure, the effect's own error text is shown as it is.
    if (!effect->import_theme_and_store_to_appdata(folder, imported, error)) {
        alertBox(error, c->get_name());
        return;
    }
    // Appended as it is; the next list refresh sorts it in.
    if (themeMenu) themeMenu->addEntry(new CMenuItem(imported.first, static_cast<int32_t>(imported.second)));
    // The name goes between the two localised pieces in quotes. For example, a theme named Warm
    // gives Theme "Warm" imported successfully! in English.
    alertBox(get_localized_string(language, text_imported_before) + "\"" + imported.first + "\"" +
                 get_localized_string(language, text_imported_after),
             c->get_name());
    // The new theme becomes current through the same undo-wrapped path as picking it from the
    // menu, and then the view reads it back.
    setThemeInComponent(imported.second);
    setGuiFromComponentTheme();
}

}  // namespace ov1
