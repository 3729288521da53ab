/*
 * Builds a two-row editor toolbar and carries out its commands. The top row has a logo and help
 * button. The bottom row has a preset menu overlaid by a name field, then save, delete and
 * optional LUT export buttons on the left, and undo, redo, close, reset and an optional bypass on
 * the right. Every control reports to valueChanged and is identified by pointer. Preset listing,
 * saving, loading and deleting go through the preset_manager base, and the menu always holds a
 * placeholder and separator before the preset names. A repeating timer runs notify, which syncs
 * the bypass button and applies flags set from other threads. It also runs a LUT export requested
 * by a click, while timerBusy and passThread let waitForTimerIdle hold off until a pass on another
 * thread ends. Copies share the same child views and timer but have ownsTimer false, so only the
 * original stops the timer and unregisters from the menu.
 */
#include "editor/plugin_toolbar.h"

#include <sys/stat.h>

#include <cmath>

#include "editor/ov_bitmaps.h"
#include "engine/effect_interfaces.h"
#include "engine/lut.h"
#include "engine/lut_3dl.h"
#include "engine/lut_cube.h"
#include "framework/localized_text.h"
#include "framework/utils.h"
#include "framework/view.h"
#include "platform/toolkit/cnewfileselector.h"

namespace ov1 {

using namespace VSTGUI;

namespace {

// Texts of the toolbar.
constexpr char const* text_open_manual = "{en:Open Manual}{de:Handbuch öffnen}";
constexpr char const* text_select_preset = "{en:Select preset}{de:Preset auswählen}";
constexpr char const* text_save_preset = "{en:Save preset}{de:Preset speichern}";
constexpr char const* text_delete_preset = "{en:Delete current preset}{de:Ausgewähltes Preset löschen}";
constexpr char const* text_export_lut = "{en:Export LUT}{de:LUT exportieren}";
constexpr char const* text_undo = "{en:Undo of last change}{de:Zurücksetzen der letzten Änderung}";
constexpr char const* text_redo = "{en:Redo of last change}{de:Wiederherstellen der letzten Änderung}";
constexpr char const* text_close = "{en:Reset and close GUI}{de:Zurücksetzen und GUI-Fenster schließen}";
constexpr char const* text_reset = "{en:Reset}{de:Zurücksetzen}";
constexpr char const* text_bypass = "{en:Bypass effect}{de:Effekt ausschalten}";
constexpr char const* text_cancel = "{en:Cancel}{de:Abbrechen}";
// The failure reason is appended after this text.
constexpr char const* text_cannot_load = "{en:Cannot load preset: }{de:Preset kann nicht geladen werden: }";
constexpr char const* text_error_loading = "{en:Error loading preset}{de:Fehler beim Laden des Presets}";
constexpr char const* text_error_listing = "{en:Error loading presets}{de:Fehler beim Laden der Presets.}";
constexpr char const* text_exists =
    "{en:Preset exists already. Overwrite file?}{de:Preset existiert bereits. Datei überschreiben?}";
constexpr char const* text_not_saved =
    "{en:The preset could not be saved: }{de:Das Preset konnte nicht gespeichert werden: }";
constexpr char const* text_not_deleted =
    "{en:The preset could not be deleted: }{de:Das Preset konnte nicht gelöscht werden: }";
constexpr char const* text_error_export = "{en:Error exporting LUT}{de:Fehler beim Exportieren der LUT}";
constexpr char const* text_line_break =
    "{en:A file name must not contain a line break.}{de:Ein Dateiname darf keinen Zeilenumbruch enthalten.}";
constexpr char const* text_bad_name =
    "{en:A preset name must not be empty, \".\" or \"..\" and must not contain \"/\".}"
    "{de:Ein Preset-Name darf nicht leer, \".\" oder \"..\" sein und kein \"/\" enthalten.}";

// The option-menu look of every toolbar's frame; made at the first toolbar,
// filled again by each, released at exit.
std::unique_ptr<GenericOptionMenuTheme>& option_menu_theme() {
    static std::unique_ptr<GenericOptionMenuTheme> theme;
    return theme;
}

// A bundle image whose pixels are at `scale` times the frame resolution.
SharedPointer<CBitmap> load_bitmap(char const* name, double scale) {
    return makeOwned<COVBitmap>(CResourceDescription(name), scale);
}

// A row background: a nine-part image with 3-unit borders, rendered once
// for the row's size (layoutViews prepares it).
SharedPointer<CBitmap> row_background(char const* name) {
    auto image = makeOwned<CBitmap>(CResourceDescription(name));
    auto tiled =
        makeOwned<CNinePartTiledBitmap>(image->getPlatformBitmap(), CNinePartTiledDescription(3, 3, 3, 3));
    return makeOwned<CCachedNinePartTiledBitmap>(tiled);
}

SharedPointer<COVButton> make_button(CCoord width, IControlListener* listener, CTextButton::Style style,
                                     char const* face, SharedPointer<CBitmap> const& icon) {
    // Every button has tag -1 and is told apart by pointer in valueChanged.
    auto b = makeOwned<COVButton>(CRect(0, 0, width, 22), listener, -1, style, face);
    b->setIcon(icon);
    return b;
}

// Adds `view` to `container`, which takes a reference of its own.
void add_to(CViewContainer* container, CView* view) {
    // The member SharedPointer keeps its own reference alongside the one handed to the container.
    view->remember();
    container->addView(view);
}

// The rectangle of `view` centred in `row` with its left edge at `x`.
CRect centred_at(CView* view, CRect const& row, CCoord x) {
    CCoord const w = view->getWidth(), h = view->getHeight();
    // Centres vertically. For example, a 22-high view in a 30-high row starts 4 units below the
    // row's top.
    CCoord const top = row.top + (row.getHeight() - h) / 2;
    return CRect(x, top, x + w, top + h);
}

void place(CView* view, CRect const& r, bool mouseArea) {
    view->setViewSize(r);
    // When asked, the mouse area is set to the same rectangle so clicks match the drawn place.
    if (mouseArea) view->setMouseableArea(r);
}

// Whether `s` ends with the lower-case ASCII `tail`, in any case: a file
// named Look.3DL is a 3DL file as much as look.3dl is.
bool ends_with_any_case(std::string const& s, std::string_view tail) {
    // Only the tail is lowercased, and a string shorter than the tail never matches.
    if (s.size() < tail.size()) return false;
    return lowercase(s.substr(s.size() - tail.size())) == tail;
}

// Anything at the path, a dangling link included.
bool path_taken(std::string const& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

COVPluginToolbar::COVPluginToolbar(const CRect& size, CFrame* frame, const std::weak_ptr<icomponent_v1>& component,
                                   const std::weak_ptr<window>& window)
    : CAutoLayoutContainerView(size),
      preset_manager(component),
      editorFrame(frame),
      componentRef(component),
      windowRef(window) {
    // The interface language is taken from the host when the component is still alive. Otherwise
    // it stays at its default.
    auto c = component.lock();
    if (c) {
        if (auto host = c->get_host()) uiLanguage = host->get_language();
    }
    CCoord const W = size.getWidth(), H = size.getHeight();

    // The rows must exist before the builders below add views to them.
    buildTopRow(W, H);
    buildBottomRow(W, H);
    auto font = makeOwned<CFontDesc>("Arial", 12, kBoldFace);
    // The bold font made here is used both by the menu theme and by the preset name field.
    setupOptionMenuLook(frame, font);
    buildPresetControls(font);
    // A null component leaves out the LUT export and bypass buttons.
    buildLutExportButton(c.get());
    buildHistoryButtons();
    buildCommandButtons(c.get());

    // The timer fires every 1000 / idleRate milliseconds and starts at once.
    refreshTimer = makeOwned<CVSTGUITimer>(this, uint32_t(1000 / CView::idleRate), true);
}

void COVPluginToolbar::setTooltip(CView* view, char const* text) const {
    view->setTooltipText(localized(text).c_str());
}

void COVPluginToolbar::buildTopRow(CCoord width, CCoord height) {
    // The top row takes the upper half of the toolbar, and the bottom row the lower half.
    topRow = makeOwned<CViewContainer>(CRect(0, 0, width, height / 2));
    topRow->setBackground(row_background("panel_top.png"));
    add_to(this, topRow);

    auto logo = load_bitmap("logo_small.png", 2.0);
    logoView = makeOwned<CView>(CRect(0, 0, logo->getWidth(), logo->getHeight()));
    logoView->setBackground(logo);
    add_to(topRow, logoView);

    helpButton = make_button(23, this, CTextButton::kKickStyle, "button.png", load_bitmap("help.png", 2.0));
    setTooltip(helpButton, text_open_manual);
    add_to(topRow, helpButton);
}

void COVPluginToolbar::buildBottomRow(CCoord width, CCoord height) {
    bottomRow = makeOwned<CViewContainer>(CRect(0, height / 2, width, height));
    bottomRow->setBackground(row_background("panel_first.png"));
    add_to(this, bottomRow);
}

void COVPluginToolbar::setupOptionMenuLook(CFrame* frame, SharedPointer<CFontDesc> const& font) {
    auto& theme = option_menu_theme();
    // The shared theme is created once and refilled on each call, so the last toolbar's font wins.
    if (!theme) theme = std::make_unique<GenericOptionMenuTheme>();
    theme->font = font;
    theme->backgroundColor = CColor(47, 47, 47, 252);
    theme->selectedBackgroundColor = CColor(200, 200, 200, 235);
    theme->textColor = CColor(100, 100, 100, 255);
    theme->selectedTextColor = CColor(0, 0, 0, 255);
    theme->disabledTextColor = CColor(150, 150, 150, 255);
    theme->titleTextColor = CColor(100, 100, 100, 255);
    theme->separatorColor = CColor(100, 100, 100, 255);
    theme->inset = CPoint(6, 6);
    theme->menuAnimationTime = 240;
    // Without a platform frame the theme is prepared but not installed.
    if (frame && frame->getPlatformFrame()) frame->getPlatformFrame()->setupGenericOptionMenu(true, theme.get());
}

void COVPluginToolbar::buildPresetControls(SharedPointer<CFontDesc> const& font) {
    auto menuImage = load_bitmap("preset_menu.png", 2.0);
    auto menuClicked = load_bitmap("preset_menu_clicked.png", 2.0);
    // Menu and name field share one rectangle; layoutViews puts the field over the menu.
    CRect const menuRect(0, 0, menuImage->getWidth(), menuImage->getHeight());
    presetMenu = makeOwned<COptionMenu>(menuRect, this, -1, menuImage, menuClicked, 0);
    // Zero alpha hides the menu's own title; the name field shows the text instead.
    presetMenu->setFontColor(CColor(255, 255, 255, 0));
    presetMenu->registerOptionMenuListener(this);
    // The entries are filled before the menu is added to the row.
    updatePresetMenu();
    setTooltip(presetMenu, text_select_preset);
    add_to(bottomRow, presetMenu);

    presetNameField = makeOwned<CTextEdit>(menuRect, this, -1, presetPlaceholder);
    presetNameField->setTextInset(CPoint(5, 0));
    presetNameField->setFrameColor(CColor(255, 255, 255, 0));
    presetNameField->setBackColor(CColor(255, 255, 255, 0));
    presetNameField->setFontColor(CColor(100, 100, 100, 255));
    presetNameField->setHoriAlign(kLeftText);
    presetNameField->setFont(font);
    add_to(bottomRow, presetNameField);

    saveButton = make_button(23, this, CTextButton::kKickStyle, "button.png", load_bitmap("save.png", 2.0));
    // A click on the save button leaves keyboard focus where it is.
    saveButton->setWantsFocus(false);
    setTooltip(saveButton, text_save_preset);
    add_to(bottomRow, saveButton);

    deleteIcon = load_bitmap("delete.png", 2.0);
    deleteDisabledIcon = load_bitmap("delete_disabled.png", 2.0);
    // Delete starts disabled with its grey icon; selecting or loading a preset enables it.
    deleteButton = make_button(23, this, CTextButton::kKickStyle, "button.png", deleteDisabledIcon);
    deleteButton->setMouseEnabled(false);
    setTooltip(deleteButton, text_delete_preset);
    add_to(bottomRow, deleteButton);
}

void COVPluginToolbar::buildLutExportButton(icomponent_v1* c) {
    iobject* exporter = nullptr;
    // The button exists only when the component answers the "lut_exporter" query with an object.
    if (c && c->query_interface("lut_exporter", &exporter) && exporter) {
        lutExportButton =
            make_button(46, this, CTextButton::kKickStyle, "button_lut.png", load_bitmap("lut_export.png", 2.0));
        setTooltip(lutExportButton, text_export_lut);
        add_to(bottomRow, lutExportButton);
    }
}

void COVPluginToolbar::buildHistoryButtons() {
    undoButton = make_button(23, this, CTextButton::kKickStyle, "button.png", load_bitmap("step_back.png", 1.0));
    // Undo and redo start hidden, but layoutViews still gives them a place.
    undoButton->setVisible(false);
    setTooltip(undoButton, text_undo);
    add_to(bottomRow, undoButton);

    redoButton = make_button(23, this, CTextButton::kKickStyle, "button.png", load_bitmap("step_forward.png", 1.0));
    redoButton->setVisible(false);
    setTooltip(redoButton, text_redo);
    add_to(bottomRow, redoButton);
}

void COVPluginToolbar::buildCommandButtons(icomponent_v1* c) {
    closeButton = make_button(23, this, CTextButton::kKickStyle, "button.png", load_bitmap("close.png", 2.0));
    setTooltip(closeButton, text_close);
    add_to(bottomRow, closeButton);

    resetButton = make_button(23, this, CTextButton::kKickStyle, "button.png", load_bitmap("reset.png", 2.0));
    setTooltip(resetButton, text_reset);
    add_to(bottomRow, resetButton);

    if (c && c->has_bypass()) {
        // On/off style, so its value carries the effect state that switchBypass and notify read.
        bypassButton = make_button(23, this, CTextButton::kOnOffStyle, "button.png", load_bitmap("bypass.png", 2.0));
        setTooltip(bypassButton, text_bypass);
        add_to(bottomRow, bypassButton);
    }
}

// The SharedPointer members are copied, so the copy shares the original's views and timer.
COVPluginToolbar::COVPluginToolbar(const COVPluginToolbar& other)
    : CAutoLayoutContainerView(other),
      IControlListener(other),
      preset_manager(other),
      iparameter_change_listener_v1(other),
      timerBusy(other.timerBusy),
      uiLanguage(other.uiLanguage),
      topRow(other.topRow),
      bottomRow(other.bottomRow),
      logoView(other.logoView),
      helpButton(other.helpButton),
      deleteIcon(other.deleteIcon),
      deleteDisabledIcon(other.deleteDisabledIcon),
      presetMenu(other.presetMenu),
      presetNameField(other.presetNameField),
      saveButton(other.saveButton),
      deleteButton(other.deleteButton),
      lutExportButton(other.lutExportButton),
      undoButton(other.undoButton),
      redoButton(other.redoButton),
      closeButton(other.closeButton),
      resetButton(other.resetButton),
      bypassButton(other.bypassButton),
      editorFrame(other.editorFrame),
      refreshTimer(other.refreshTimer),
      componentRef(other.componentRef),
      windowRef(other.windowRef),
      lutExportPending(other.lutExportPending),
      undoHook(other.undoHook),
      redoHook(other.redoHook),
      kitThread(other.kitThread),
      presetOutOfStep(other.presetOutOfStep.load()),
      ownsTimer(false) {}

COVPluginToolbar::~COVPluginToolbar() {
    // The timer must not notify a toolbar that is gone, nor the menu ask it.
    if (refreshTimer && ownsTimer) refreshTimer->stop();
    if (presetMenu && ownsTimer) presetMenu->unregisterOptionMenuListener(this);
}

CView* COVPluginToolbar::newCopy() const { return new COVPluginToolbar(*this); }

// Null until the first toolbar has been built.
GenericOptionMenuTheme const* COVPluginToolbar::getOptionMenuTheme() { return option_menu_theme().get(); }

std::string COVPluginToolbar::localized(std::string const& text) const {
    return get_localized_string(uiLanguage, text);
}

void COVPluginToolbar::notice(icomponent_v1& c, std::string const& text) {
    auto w = windowRef.lock();
    // A window that is gone gives a null owner handle for the alert.
    iutils::get_instance()->alert_box(w ? w->get_handle() : nullptr, c.get_name(), localized(text), "");
}

void COVPluginToolbar::notice_with_reason(icomponent_v1& c, std::string const& text, std::string const& reason) {
    auto w = windowRef.lock();
    // The reason is not localized, so braces in a path cannot be taken for language blocks.
    iutils::get_instance()->alert_box(w ? w->get_handle() : nullptr, c.get_name(), localized(text) + reason, "");
}

bool COVPluginToolbar::confirm(icomponent_v1& c, std::string const& text) {
    auto w = windowRef.lock();
    return iutils::get_instance()->alert_box(w ? w->get_handle() : nullptr, c.get_name(), localized(text),
                                             localized(text_cancel));
}

// --- layout ---------------------------------------------------------------

void COVPluginToolbar::layoutViews() {
    // Row backgrounds are rendered for the row's exact size.
    auto prepare = [this](CViewContainer* row) {
        // Only cached nine-part backgrounds are prepared, at the row's current size.
        if (auto* cached = dynamic_cast<CCachedNinePartTiledBitmap*>(row->getBackground()))
            cached->cacheForSize(editorFrame, row->getWidth(), row->getHeight());
    };
    if (topRow) {
        CRect const r(0, 0, topRow->getWidth(), topRow->getHeight());
        prepare(topRow);
        if (logoView) place(logoView, centred_at(logoView, r, 20), false);
        CCoord const x = r.getWidth() - 20;
        // The help button's right edge sits 20 units in from the row's right edge.
        if (helpButton) place(helpButton, centred_at(helpButton, r, x - helpButton->getWidth()), true);
    }
    if (bottomRow) {
        CRect const r(0, 0, bottomRow->getWidth(), bottomRow->getHeight());
        prepare(bottomRow);
        CCoord x = 20;
        if (presetMenu && presetNameField) {
            CRect const m = centred_at(presetMenu, r, 20);
            place(presetMenu, m, true);
            // Only the arrow part opens the menu; the rest belongs to the
            // name field above it.
            presetMenu->setMouseableArea(CRect(m.right - 17, m.top, m.right, m.bottom));
            // The field is inset by 2 units and stops 20 units short of the right, leaving the
            // arrow free.
            place(presetNameField, CRect(m.left + 2, m.top + 2, m.right - 20, m.bottom - 2), true);
            // The next button starts 4 units after the menu. For example, a 120-wide menu gives x
            // = 144.
            x = 20 + m.getWidth() + 4;
        }
        // Left group in order: save, delete, then LUT export, with 4-unit gaps; missing buttons
        // are skipped.
        for (CView* b : {static_cast<CView*>(saveButton), static_cast<CView*>(deleteButton),
                         static_cast<CView*>(lutExportButton)}) {
            if (!b) continue;
            place(b, centred_at(b, r, x), true);
            x += b->getWidth() + 4;
        }
        x = r.getWidth() - 20;
        // Right group placed from the right edge leftwards: bypass is rightmost, undo leftmost.
        for (CView* b : {static_cast<CView*>(bypassButton), static_cast<CView*>(resetButton),
                         static_cast<CView*>(closeButton), static_cast<CView*>(redoButton),
                         static_cast<CView*>(undoButton)}) {
            if (!b) continue;
            CRect const placed = centred_at(b, r, x - b->getWidth());
            place(b, placed, true);
            x = placed.left - 4;
        }
    }
}

// --- presets ----------------------------------------------------------------

void COVPluginToolbar::updatePresetMenu() {
    if (!presetMenu) return;
    presetMenu->removeAllEntry();
    // Index 0 is the placeholder and index 1 a separator, so presets start at index 2 wherever
    // indices count separators.
    presetMenu->addEntry(new CMenuItem(presetPlaceholder));
    presetMenu->addSeparator();
    std::vector<std::string> names;
    if (!list_preset_names(names)) {
        // A listing failure leaves only the placeholder and separator in the menu.
        if (auto c = componentRef.lock()) notice(*c, text_error_listing);
    } else {
        // Items, not titles: a preset named "-" is no separator.
        for (auto const& name : names) presetMenu->addEntry(new CMenuItem(name));
    }
    presetMenu->setCurrent(0);
}

void COVPluginToolbar::onOptionMenuPrePopup(COptionMenu* menu) {
    // The menu is rebuilt only for this menu and only when the preset folder has changed.
    if (menu != presetMenu.get() || !preset_folder_changed()) return;
    // The entry shown as current stays current while its preset is listed.
    CMenuItem const* current = presetMenu->getCurrentIndex(true) >= 2 ? presetMenu->getCurrent() : nullptr;
    std::string const name = current ? current->getTitle() : std::string();
    updatePresetMenu();
    if (name.empty()) return;
    for (int32_t i = 2; i < presetMenu->getNbEntries(); ++i) {
        if (presetMenu->getEntry(i)->getTitle() != name) continue;
        presetMenu->setCurrent(i);
        break;
    }
}

void COVPluginToolbar::selectPresetByName(std::string const& name) {
    if (name.empty() || !presetMenu) return;
    // Separators are skipped so a preset named like one cannot be confused with it.
    for (int32_t i = 0; i < presetMenu->getNbEntries(); ++i) {
        CMenuItem* item = presetMenu->getEntry(i);
        if (!item || item->isSeparator() || item->getTitle() != name) continue;
        presetMenu->setCurrent(i);
        // The field shows entry 0's title, the placeholder, once the saved preset is selected.
        if (presetNameField) presetNameField->setText(presetMenu->getEntry(0)->getTitle());
        enablePresetDeleteButton();
        return;
    }
}

void COVPluginToolbar::setDeleteButtonEnabled(bool enabled) {
    if (!deleteButton) return;
    deleteButton->setIcon(enabled ? deleteIcon : deleteDisabledIcon);
    deleteButton->setMouseEnabled(enabled);
    deleteButton->setDirty(true);
}

void COVPluginToolbar::enablePresetDeleteButton() { setDeleteButtonEnabled(true); }

void COVPluginToolbar::parameter_changed(std::shared_ptr<iparameter_v1>, bool) {
    // A host may push values from its render threads while the editor is
    // open; only the kit's thread touches the buttons.
    if (std::this_thread::get_id() != kitThread) {
        presetOutOfStep.store(true);
        return;
    }
    // On the kit's thread any parameter change disables delete directly; other threads leave a
    // flag for the next timer pass.
    setDeleteButtonEnabled(false);
}

void COVPluginToolbar::loadPresetEntry(icomponent_v1& c, int32_t index) {
    CMenuItem* item = presetMenu->getEntry(index);
    if (!item || item->getTitle().empty()) return;
    // For example, folder "/p" and entry "Warm" give "/p" + separator + "Warm.json".
    std::string const path =
        get_preset_folder() + iutils::get_instance()->get_path_separator() + item->getTitle() + ".json";
    std::string reason;
    if (is_preset_state_rejected(path, reason)) {
        // A rejected preset keeps delete usable and reports the reason after the localized text.
        if (presetNameField) presetNameField->setText(presetPlaceholder);
        enablePresetDeleteButton();
        notice(c, std::string(text_cannot_load) + reason);
        return;
    }
    // A file that would be refused is reported before the undo snapshot:
    // a refused preset leaves no trace.
    if (!is_preset_loadable(path)) {
        notice(c, text_error_loading);
        dropIfGone(path);
        return;
    }
    // save_state is called with true before loading and with false only after a successful load.
    c.save_state(true);
    if (load_preset(path)) {
        if (presetNameField) presetNameField->setText(presetPlaceholder);
        // If loading reported parameter changes on this thread, the delete button they disabled is
        // enabled again here.
        enablePresetDeleteButton();
        c.save_state(false);
    } else {
        notice(c, text_error_loading);
        dropIfGone(path);
    }
}

void COVPluginToolbar::dropIfGone(std::string const& path) {
    // The menu is kept when something still exists at the path.
    if (path_taken(path)) return;
    // Removed or renamed since the menu was filled: the menu lists the
    // folder as it is now.
    updatePresetMenu();
    if (presetNameField) presetNameField->setText(presetPlaceholder);
}

void COVPluginToolbar::savePreset() {
    auto c = componentRef.lock();
    if (!c || !presetNameField) return;
    std::string const name = presetNameField->getText();
    // Saving under the placeholder writes nothing; the field shows the current entry's title
    // instead.
    if (name == presetPlaceholder) {
        if (presetMenu && presetMenu->getCurrent()) presetNameField->setText(presetMenu->getCurrent()->getTitle());
        return;
    }
    // An emptied field is a name the user gave: it is told why nothing was
    // saved.
    if (!is_valid_preset_name(name)) {
        notice(*c, text_bad_name);
        return;
    }
    std::string reason;
    // The first attempt never overwrites. An existing preset is overwritten only after the user
    // confirms.
    int result = save_preset(name, false, &reason);
    if (result == preset_exists) {
        if (!confirm(*c, text_exists)) return;
        result = save_preset(name, true, &reason);
    }
    // Other results, such as a declined overwrite that ended above, are silent.
    if (result == preset_written) {
        updatePresetMenu();
        selectPresetByName(name);
    } else if (result == preset_not_written) {
        // The reason quotes the file's path: it goes after the localised
        // text, where braces in it cannot reach the language blocks.
        notice_with_reason(*c, text_not_saved, reason);
    }
}

void COVPluginToolbar::deletePreset() {
    auto c = componentRef.lock();
    // With separators not counted, index 0 is the placeholder, which cannot be deleted.
    if (!c || !presetMenu || presetMenu->getCurrentIndex(false) == 0 || !presetMenu->getCurrent()) return;
    std::string const name = presetMenu->getCurrent()->getTitle();
    // The name goes between the localised halves, so that braces in it
    // cannot reach the language blocks.
    auto w = windowRef.lock();
    std::string const text =
        localized("{en:Are you sure you want to delete the selected preset (}{de:Soll das ausgewählte Preset (}") +
        name + localized("{en:)?}{de:) gelöscht werden?}");
    if (!iutils::get_instance()->alert_box(w ? w->get_handle() : nullptr, c->get_name(), text,
                                           localized(text_cancel)))
        return;
    std::string reason;
    // The menu is rebuilt even after a failed delete.
    if (!delete_preset(name, &reason)) notice_with_reason(*c, text_not_deleted, reason);
    updatePresetMenu();
    if (presetNameField) presetNameField->setText(presetPlaceholder);
}

// --- commands -------------------------------------------------------------

void COVPluginToolbar::valueChanged(CControl* control) {
    auto c = componentRef.lock();
    if (!c || !control) return;
    if (control == presetMenu.get()) {
        int32_t const index = presetMenu->getCurrentIndex(true);
        // Only entries from index 2 on are presets; the placeholder and separator load nothing.
        if (index >= 2 && index < presetMenu->getNbEntries()) loadPresetEntry(*c, index);
    }
    // Buttons act only on a press, where the value is above 0.5.
    if (control->getValue() > 0.5f) {
        if (control == helpButton.get()) {
            c->open_manual();
        } else if (control == saveButton.get()) {
            savePreset();
        } else if (control == deleteButton.get()) {
            if (presetMenu && presetMenu->getCurrentIndex(false) != 0) deletePreset();
        } else if (control == lutExportButton.get()) {
            // The export itself is run by the next timer pass through lutExportPending.
            waitForTimerIdle();
            lutExportPending = true;
        } else if (control == resetButton.get()) {
            c->reset_to_default();
            // After a reset the menu and field go back to the placeholder entry.
            if (presetMenu && presetNameField) {
                presetMenu->setValue(0);
                presetMenu->setCurrent(0);
                if (presetMenu->getCurrent()) presetNameField->setText(presetMenu->getCurrent()->getTitle());
            }
        } else if (control == closeButton.get()) {
            c->cancel_effect();
            // The click is still being handled by a control of this window:
            // the window only hides here, and the editor's loop closes the
            // view and then the window.
            auto view = std::dynamic_pointer_cast<cview_v1>(c->get_view());
            if (view && view->is_open())
                view->request_close(true);
            else if (auto w = windowRef.lock())
                request_window_close(*w);
        } else if (control == undoButton.get() || control == redoButton.get()) {
            bool const undo = control == undoButton.get();
            // Installed hooks take the place of the component's own undo and redo.
            auto const& hook = undo ? undoHook : redoHook;
            if (hook) hook();
            else if (undo) c->undo();
            else c->redo();
            if (auto host = c->get_host()) host->schedule_render();
        }
    }
    // Bypass is handled on both values, outside the press-only branch.
    if (control == bypassButton.get()) switchBypass(*c, control->getValue());
}

void COVPluginToolbar::switchBypass(icomponent_v1& c, float value) {
    // Stopping the timer keeps a pass from reading the bypass state while it is changed.
    if (refreshTimer) refreshTimer->stop();
    waitForTimerIdle();
    // A button value below 0.5 means bypassed; notify keeps the same mapping.
    c.set_bypass(value < 0.5f);
    if (refreshTimer) refreshTimer->start();
}

void COVPluginToolbar::waitForTimerIdle() {
    // The kit runs on one thread: a pass that is busy on this thread is the
    // one that (through a dialog's pump) brought us here, and it cannot end
    // before we return.
    while (editorFrame && timerBusy && passThread != std::this_thread::get_id()) {
        // Dirty views are redrawn from here only when redraws are not limited to the main thread.
        if (!CView::kDirtyCallAlwaysOnMainThread) editorFrame->invalidateDirtyViews();
        std::this_thread::yield();
    }
}

// --- timer ----------------------------------------------------------------

CMessageResult COVPluginToolbar::notify(CBaseObject* sender, IdStringPtr message) {
    if (!refreshTimer || sender != refreshTimer.get()) return CAutoLayoutContainerView::notify(sender, message);
    // A pass that fires while another one waits in a dialog is skipped.
    if (timerBusy) return kMessageNotified;
    timerBusy = true;
    passThread = std::this_thread::get_id();
    // exchange reads and clears the flag in one step, so a change flagged meanwhile is not lost.
    if (presetOutOfStep.exchange(false)) setDeleteButtonEnabled(false);
    if (auto c = componentRef.lock()) {
        // The button is not touched while the user is editing it.
        if (bypassButton && !bypassButton->isEditing()) {
            bool const bypassed = c->get_bypass();
            // A button value of 0.5 or more means the effect is on. When that equals bypassed the
            // two disagree, so for example bypassed with a value of 1.0 becomes 0.
            if ((bypassButton->getValue() >= 0.5f) == bypassed) {
                bypassButton->setValue(bypassed ? 0.0f : 1.0f);
                bypassButton->invalid();
            }
        }
        if (lutExportPending) {
            // The flag is cleared before exporting, so a failed export is not repeated.
            lutExportPending = false;
            exportLut(*c);
        }
    }
    timerBusy = false;
    return kMessageNotified;
}

void COVPluginToolbar::exportLut(icomponent_v1& c) {
    auto selector = owned(CNewFileSelector::create(editorFrame, CNewFileSelector::kSelectSaveFile));
    selector->setTitle(localized(text_export_lut).c_str());
    CFileExtension const cube("Cube LUT", "cube"), threeDl("3DL LUT", "3dl");
    selector->addFileExtension(cube);
    selector->addFileExtension(threeDl);
    // The proposed type is 3DL only after a 3DL export succeeded; otherwise it is Cube.
    bool const lastWas3dl = lastLutExportType == threeDl.getExtension();
    selector->setDefaultExtension(lastWas3dl ? threeDl : cube);
    // The proposed name carries the extension of the last export's type: the
    // type is read from the name the user leaves, and the dialog's own
    // overwrite question sees the file that will be written.
    std::string stem = c.get_name();
    // An empty or slash-containing component name is replaced by "LUT".
    if (stem.empty() || stem.find('/') != std::string::npos) stem = "LUT";
    selector->setDefaultSaveName((stem + "." + (lastWas3dl ? threeDl : cube).getExtension()).c_str());
    if (!selector->runModal() || selector->getNumSelectedFiles() == 0) return;
    char const* chosen = selector->getSelectedFile(0);
    if (!chosen) return;
    std::string path = chosen;
    // A missing filter counts as empty, which selects Cube below.
    std::string const filter = selector->getSelectedFilter() ? selector->getSelectedFilter() : "";
    // A line break would end the file's title line early.
    if (path.find_first_of("\r\n") != std::string::npos) {
        notice(c, text_line_break);
        return;
    }

    iobject* exporter = nullptr;
    if (!c.query_interface("lut_exporter", &exporter) || !exporter) return;
    lut_argb_variable lut;
    if (!static_cast<lut_exporter*>(exporter)->get_lut(&lut)) {
        notice(c, text_error_export);
        return;
    }
    bool three_dl;
    bool added = true;
    // An extension the user typed decides the type. Otherwise only a filter naming .3dl and not
    // .cube gives 3DL; anything else gives Cube.
    if (ends_with_any_case(path, ".3dl")) {
        three_dl = true;
        added = false;
    } else if (ends_with_any_case(path, ".cube")) {
        three_dl = false;
        added = false;
    } else if (filter.find(".3dl") != std::string::npos && filter.find(".cube") == std::string::npos) {
        path += ".3dl";
        three_dl = true;
    } else {
        path += ".cube";
        three_dl = false;
    }
    // The dialog asked about the name without the extension we added.
    if (added && path_taken(path)) {
        // With no '/' in the path, rfind gives npos, and npos + 1 is 0, so the whole path is used.
        std::string const name = path.substr(path.rfind('/') + 1);
        auto w = windowRef.lock();
        std::string const text = localized("{en:The file \"}{de:Die Datei \"}") + name +
                                 localized("{en:\" exists already. Replace it?}{de:\" existiert bereits. Ersetzen?}");
        if (!iutils::get_instance()->alert_box(w ? w->get_handle() : nullptr, c.get_name(), text,
                                               localized(text_cancel)))
            return;
    }
    bool const written =
        three_dl ? write_lut_to_3dl_file(lut, path, "", "") : write_lut_to_cube_file(lut, path, "", "");
    if (!written) {
        notice(c, text_error_export);
        return;
    }
    // The type is remembered only after the file was written.
    lastLutExportType = (three_dl ? threeDl : cube).getExtension();
}

}  // namespace ov1
