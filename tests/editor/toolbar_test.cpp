// The toolbar on an offscreen frame with scripted dialogs: its layout, the
// preset commands with their alerts, the other buttons, the delete button's
// states, the bypass sync of the timer, and the LUT export through the save
// dialog (names, formats, cancel, one dialog for two clicks, the written
// file read back).
#include "editor/plugin_toolbar.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include "effect/sorvane.h"
#include "engine/lut_3dl.h"
#include "engine/lut_cube.h"
#include "framework/localized_text.h"
#include "framework/utils.h"
#include "platform/system/dialog.h"
#include "platform/system/headless_window.h"
#include "platform/toolkit/cnewfileselector.h"
#include "tests/editor/editor_env.h"
#include "tests/framework/fixtures.h"

namespace ov1::testing {
namespace {

namespace fs = std::filesystem;
using namespace VSTGUI;

// The effect, counting the calls the toolbar makes.
class recording_effect : public sorvane {
public:
    // Only counts: no manual is opened during the tests.
    void open_manual() override { ++manual; }
    // Counts, then forwards, so the component's own undo still runs.
    void undo() override {
        ++undos;
        sorvane::undo();
    }
    void redo() override {
        ++redos;
        sorvane::redo();
    }
    // Records the flag of each call in order; a preset load is expected to give true, then false.
    void save_state(bool push) override {
        snapshots.push_back(push);
        sorvane::save_state(push);
    }
    // Counts and forwards, so the reset really changes the effect's values.
    void reset_to_default() override {
        ++resets;
        sorvane::reset_to_default();
    }
    // Counts and forwards; the close button is expected to reach this.
    void cancel_effect() override {
        ++cancels;
        sorvane::cancel_effect();
    }
    int manual = 0, undos = 0, redos = 0, resets = 0, cancels = 0;
    std::vector<bool> snapshots;
};

// A host whose language the tests choose and which counts render requests before forwarding them.
class recording_host : public chost_v1 {
public:
    using chost_v1::chost_v1;
    language_id get_language() const override { return language; }
    bool schedule_render() override {
        ++renders;
        return chost_v1::schedule_render();
    }
    language_id language = language_id::en;
    int renders = 0;
};

// The kit's clock, moved by the tests.
uint64_t now_ms = 1000;

// Each test builds a recording effect on a recording host, scripts its dialogs and then opens the
// toolbar itself with open_toolbar, so component and preset folder are in place before any toolbar
// exists.
class Toolbar : public ::testing::Test {
protected:
    // The clock is set first so timers created later run on now_ms.
    void SetUp() override {
        setPlatformTimeSource([] { return now_ms; });
        // The last LUT export type is static and survives from test to test; resetting it to cube
        // gives each test the same first proposed name.
        COVPluginToolbar::lastLutExportType = "cube";
        dialogs = std::make_shared<platform::scripted_dialog_backend>();
        // From here on alerts and file dialogs are recorded, and their answers come from the
        // queues the tests fill.
        platform::set_dialog_backend(dialogs);
        effect = std::make_shared<recording_effect>();
        host = std::make_shared<recording_host>(std::weak_ptr<icomponent_v1>(effect));
        // The effect is initialised with its host before a preset_manager looks up the folder.
        effect->initialize(host);
        preset_manager pm(effect);
        folder = pm.get_preset_folder();
        // Empties the shared preset folder so the menu starts with only its fixed entries.
        for (auto const& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
        windows = std::make_shared<platform::headless_window_backend>();
        // The headless editor window is the parent of alerts and the window the close button
        // closes.
        editor_window = std::make_shared<window>(windows->create_window({0, 0, 1024, 700}, "Sorvane", nullptr));
    }
    // The toolbar is closed while the dialog backend and the clock still exist; both are then
    // reset for the next test.
    void TearDown() override {
        close_toolbar();
        platform::set_dialog_backend(nullptr);
        setPlatformTimeSource({});
    }

    // Without an argument the toolbar works on the recording effect.
    void open_toolbar(std::shared_ptr<icomponent_v1> component = nullptr) {
        if (!component) component = effect;
        // 494 by 64 pixels, the size whose layout LayoutOfBothRows checks.
        frame = makeOwned<CFrame>(CRect(0, 0, 494, 64));
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
        toolbar = new COVPluginToolbar(CRect(0, 0, 494, 64), frame, component, editor_window);
        // The frame takes the toolbar; toolbar stays a plain pointer, valid until close_toolbar.
        frame->addView(toolbar);
        // The tests make undo and redo visible before checking or clicking them.
        toolbar->undoButton->setVisible(true);
        toolbar->redoButton->setVisible(true);
    }
    void close_toolbar() {
        // Closing the frame releases its views, the toolbar among them, so only the pointers are
        // cleared.
        if (frame) frame->close();
        frame = nullptr;
        toolbar = nullptr;
    }

    // A click of a kick button: its listener sees 1, then 0.
    void click(CControl* button) {
        // Setting the value and calling valueChanged by hand stands for a mouse press and release.
        button->setValue(1);
        button->valueChanged();
        button->setValue(0);
        button->valueChanged();
    }
    void choose_preset(std::string const& name) {
        // Makes the last entry with a matching title current; with no match the current entry
        // stays, and valueChanged runs either way, as the menu would call it.
        for (int32_t i = 0; i < toolbar->presetMenu->getNbEntries(); ++i)
            if (toolbar->presetMenu->getEntry(i)->getTitle() == name) toolbar->presetMenu->setCurrent(i);
        toolbar->valueChanged(toolbar->presetMenu);
    }
    void type_name(std::string const& name) { toolbar->presetNameField->setText(name); }
    // One timer period of the kit's clock.
    void tick() {
        // 33 ms is the refresh timer's period, so each tick lets it fire once.
        now_ms += 33;
        CVSTGUITimer::fireDueTimers();
    }
    float angle() {
        return std::dynamic_pointer_cast<cparameter_continuous_v1>(effect->get_parameter("Angle"))->get_value();
    }
    void set_angle(float v) {
        std::dynamic_pointer_cast<cparameter_continuous_v1>(effect->get_parameter("Angle"))->set_value(v, false);
    }
    // Separators appear as "-", so a preset named "-" looks the same here and is told apart with
    // isSeparator.
    std::vector<std::string> menu_titles() {
        std::vector<std::string> t;
        for (int32_t i = 0; i < toolbar->presetMenu->getNbEntries(); ++i) {
            CMenuItem* item = toolbar->presetMenu->getEntry(i);
            t.push_back(item->isSeparator() ? "-" : item->getTitle());
        }
        return t;
    }
    // Enabled means both: the button takes the mouse and shows the normal icon rather than the
    // disabled one.
    bool delete_enabled() {
        return toolbar->deleteButton->getMouseEnabled() &&
               toolbar->deleteButton->getIcon() == toolbar->deleteIcon.get();
    }
    std::string current_preset() {
        // An empty string when the menu has no current entry.
        return toolbar->presetMenu->getCurrent() ? toolbar->presetMenu->getCurrent()->getTitle() : "";
    }

    std::shared_ptr<platform::scripted_dialog_backend> dialogs;
    std::shared_ptr<recording_effect> effect;
    std::shared_ptr<recording_host> host;
    std::shared_ptr<platform::headless_window_backend> windows;
    std::shared_ptr<window> editor_window;
    std::string folder;
    SharedPointer<CFrame> frame;
    // Owned by the frame, not by the fixture.
    COVPluginToolbar* toolbar = nullptr;
};

// --- layout -----------------------------------------------------------------

// A component without bypass and without LUT export.
void plain_parameters(test_component& c) { c.add<cparameter_continuous_v1>("Gain", 0.0f, 2.0f, 1.0f); }

TEST_F(Toolbar, LayoutOfBothRows) {
    // A component with a single parameter, for which the toolbar creates no bypass and no LUT
    // export button.
    auto plain = make_attached(plain_parameters);
    struct variant {
        char const* label;
        std::shared_ptr<icomponent_v1> component;
    };
    for (auto const& v : {variant{"effect", effect}, variant{"plain", plain.component}}) {
        open_toolbar(v.component);
        // Only the recording effect has the extra buttons.
        bool const full = v.component == effect;
        struct expected {
            CView* view;
            CRect rect;
        };
        // Rects are relative to each button's row: help shares its rect with bypass (or with reset
        // in the plain variant), which works only because they lie in different rows.
        std::vector<expected> rows = {
            {toolbar->helpButton, CRect(451, 5, 474, 27)},
            {toolbar->presetMenu, CRect(20, 5, 200, 27)},
            {toolbar->presetNameField, CRect(22, 7, 180, 25)},
            {toolbar->saveButton, CRect(204, 5, 227, 27)},
            {toolbar->deleteButton, CRect(231, 5, 254, 27)},
        };
        if (full) {
            // The right-hand buttons are 23 pixels wide and 4 apart: 451, 424, 397, 370, 343, from
            // the right edge leftwards.
            rows.insert(rows.end(), {{toolbar->lutExportButton, CRect(258, 5, 304, 27)},
                                     {toolbar->bypassButton, CRect(451, 5, 474, 27)},
                                     {toolbar->resetButton, CRect(424, 5, 447, 27)},
                                     {toolbar->closeButton, CRect(397, 5, 420, 27)},
                                     {toolbar->redoButton, CRect(370, 5, 393, 27)},
                                     {toolbar->undoButton, CRect(343, 5, 366, 27)}});
        } else {
            EXPECT_FALSE(toolbar->lutExportButton) << v.label;
            EXPECT_FALSE(toolbar->bypassButton) << v.label;
            // Without bypass, reset takes its place at 451, and close, redo and undo move right by
            // 27.
            rows.insert(rows.end(), {{toolbar->resetButton, CRect(451, 5, 474, 27)},
                                     {toolbar->closeButton, CRect(424, 5, 447, 27)},
                                     {toolbar->redoButton, CRect(397, 5, 420, 27)},
                                     {toolbar->undoButton, CRect(370, 5, 393, 27)}});
        }
        for (auto const& r : rows) {
            EXPECT_EQ(r.view->getViewSize(), r.rect) << v.label;
            // The preset menu's mouseable area is only its arrow part, checked in
            // MenuOpensOnlyFromItsArrowPart.
            if (r.view != toolbar->presetMenu.get()) {
                EXPECT_EQ(r.view->getMouseableArea(), r.rect) << v.label;
            }
        }
        // The bottom row fills the lower half, from y 32 to 64.
        EXPECT_EQ(toolbar->bottomRow->getViewSize(), CRect(0, 32, 494, 64));
        // The logo keeps its size, left edge at 20, centred in its row.
        CRect const logo = toolbar->logoView->getViewSize();
        EXPECT_EQ(logo.left, 20);
        // top + bottom = 32 centres the logo in a 32-pixel row, for example from 6 to 26.
        EXPECT_EQ(logo.top + logo.bottom, 32);
        close_toolbar();
    }
}

// One pixel of the frame as drawn last (red, green, blue).
std::array<int, 3> pixel(CFrame* frame, int x, int y) {
    // The back buffer holds what was drawn last; the row is found with getBytesPerRow, and each
    // pixel takes four bytes.
    IPlatformBitmap* back = frame->getPlatformFrame()->getBackBuffer();
    auto access = back->lockPixels(true);
    uint8_t const* p = access->getAddress() + y * access->getBytesPerRow() + x * 4;
    // Little-endian cairo pixels: B, G, R, A.
    return {p[2], p[1], p[0]};
}

TEST_F(Toolbar, DrawsRowsFromTheirImages) {
    open_toolbar();
    // The redraw is forced so the probes read a drawn frame.
    frame->getPlatformFrame()->redraw();
    struct {
        char const* what;
        int x, y;
        std::array<int, 3> rgb;
    } const probes[] = {
        {"lower row background", 10, 48, {47, 47, 47}},
        {"upper row background", 300, 16, {40, 40, 40}},
        {"save button face", 206, 32 + 16, {62, 62, 62}},
        {"preset menu field", 100, 32 + 16, {28, 28, 28}},
    };
    // Colours are compared exactly; y 48 is 32 + 16, the middle of the lower row, and y 16 the
    // middle of the upper one.
    for (auto const& p : probes) EXPECT_EQ(pixel(frame, p.x, p.y), p.rgb) << p.what;
}

TEST_F(Toolbar, MenuOpensOnlyFromItsArrowPart) {
    open_toolbar();
    // The arrow part is the rightmost 17 pixels of the menu's rect from 20 to 200.
    EXPECT_EQ(toolbar->presetMenu->getMouseableArea(), CRect(183, 5, 200, 27));
    // Over the text part the click reaches the name field.
    CPoint text_part(100, 32 + 16);
    // x 100 lies outside that area, so the click reaches the name field underneath and starts text
    // editing.
    frame->platformOnMouseDown(text_part, CButtonState(kLButton));
    frame->platformOnMouseUp(text_part, CButtonState(kLButton));
    EXPECT_FALSE(toolbar->presetMenu->isPopupOpen());
    EXPECT_TRUE(toolbar->presetNameField->isEditingText());
    CPoint arrow(195, 32 + 16);
    // x 195 lies in the arrow, and a press alone opens the popup.
    frame->platformOnMouseDown(arrow, CButtonState(kLButton));
    EXPECT_TRUE(toolbar->presetMenu->isPopupOpen());
    // Closes the popup without a choice, so nothing is loaded.
    frame->closePopup(-1);
}

TEST_F(Toolbar, OptionMenuLookAndTimerPeriod) {
    open_toolbar();
    auto const* theme = COVPluginToolbar::getOptionMenuTheme();
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(theme->backgroundColor, CColor(47, 47, 47, 252));
    EXPECT_EQ(theme->textColor, CColor(100, 100, 100, 255));
    EXPECT_EQ(theme->titleTextColor, CColor(100, 100, 100, 255));
    EXPECT_EQ(theme->selectedBackgroundColor, CColor(200, 200, 200, 235));
    EXPECT_EQ(theme->font->getName(), "Arial");
    EXPECT_EQ(theme->font->getStyle(), kBoldFace);
    // The frame's generic option menu uses the same theme, shown by its background colour.
    EXPECT_EQ(frame->getPlatformFrame()->getGenericOptionMenuTheme().backgroundColor, CColor(47, 47, 47, 252));
    // A 33 ms period, matching the step of tick.
    EXPECT_EQ(toolbar->refreshTimer->getFireTime(), 33u);
    EXPECT_TRUE(toolbar->refreshTimer->isRunning());
    // The menu's own text is fully transparent; the name field, whose rect lies within the menu's,
    // carries the visible title.
    EXPECT_EQ(toolbar->presetMenu->getFontColor().alpha, 0);
}

TEST_F(Toolbar, CopySharesControlsAndTheTimerStaysWithItsMaker) {
    open_toolbar();
    // A copy made by newCopy points to the same menu and the same timer.
    auto* copy = static_cast<COVPluginToolbar*>(toolbar->newCopy());
    EXPECT_EQ(copy->presetMenu.get(), toolbar->presetMenu.get());
    EXPECT_EQ(copy->refreshTimer.get(), toolbar->refreshTimer.get());
    // Held here so the timer can still be checked once the toolbar is gone.
    SharedPointer<CVSTGUITimer> timer = toolbar->refreshTimer;
    // Releasing the copy leaves the timer running; only closing the original stops it.
    copy->forget();
    EXPECT_TRUE(timer->isRunning());
    close_toolbar();
    EXPECT_FALSE(timer->isRunning());  // it would notify a toolbar that is gone
}

// --- presets ------------------------------------------------------------------

TEST_F(Toolbar, MenuListsThePresetFiles) {
    // "-.json" gives a preset named "-", which must not become a separator; the text and .bak
    // files give no entry.
    for (char const* f : {"B.json", "a.json", "A.json", "notes.txt", "a.json.bak", "-.json"})
        ASSERT_TRUE(write_text(folder + "/" + f, "{}"));
    open_toolbar();
    // Two fixed entries, the title and a separator, then the presets sorted by bytes.
    EXPECT_EQ(menu_titles(), (std::vector<std::string>{"Preset:", "-", "-", "A", "B", "a"}));
    EXPECT_FALSE(toolbar->presetMenu->getEntry(2)->isSeparator());  // the preset named "-"
    EXPECT_EQ(current_preset(), "Preset:");
    // A folder that cannot be listed: the notice, and the two fixed entries.
    fs::remove_all(folder);
    // The folder is gone, so refilling leaves the two fixed entries and shows one notice.
    toolbar->updatePresetMenu();
    EXPECT_EQ(menu_titles(), (std::vector<std::string>{"Preset:", "-"}));
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].text, "Error loading presets");
    EXPECT_EQ(dialogs->alerts[0].title, "Sorvane");
    // Opening the menu while it is still missing tells nothing new; once it
    // is back, the menu lists it.
    ASSERT_TRUE(toolbar->presetMenu->popup());
    toolbar->presetMenu->popupClosed(-1);
    // Still one alert: a folder that is still missing is not reported twice.
    EXPECT_EQ(dialogs->alerts.size(), 1u);
    fs::create_directories(folder);
    ASSERT_TRUE(write_text(folder + "/Back.json", "{}"));
    ASSERT_TRUE(toolbar->presetMenu->popup());
    toolbar->presetMenu->popupClosed(-1);
    // The folder exists again, and the new preset appears without another notice.
    EXPECT_EQ(menu_titles(), (std::vector<std::string>{"Preset:", "-", "Back"}));
    EXPECT_EQ(dialogs->alerts.size(), 1u);
}

// Another editor (the other plug-in, a second host) saves, renames and
// removes presets while this one is open: its menu lists the folder again
// when it opens, keeping the current entry, and a preset gone when it is
// picked leaves the menu.
TEST_F(Toolbar, MenuFollowsTheFolderWhenItOpens) {
    // Sets both the access and the modification time of the folder to t.
    auto const folder_time = [&](timespec t) {
        timespec const times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    };
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // In the first case the listing time lies an hour back, so the rename and the new file move
    // the folder's time; in the second it lies a second ahead and is put back after the changes,
    // so the time looks unchanged and the menu must list again anyway.
    struct {
        char const* label;
        timespec listed;  // the folder's time when the menu is filled
        bool kept;        // the changes leave that time as it was
    } const cases[] = {
        {"changes move the time", {now.tv_sec - 3600, 5}, false},
        // A file system with coarse times, or a clock ahead of ours: the
        // time cannot tell the listing from a later change.
        {"changes keep the time", {now.tv_sec + 1, 0}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from the same three presets.
        for (auto const& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
        for (char const* f : {"A.json", "B.json", "E.json"}) ASSERT_TRUE(write_text(folder + "/" + f, "{}"));
        folder_time(c.listed);
        open_toolbar();
        // Index 3 is B, after the title, the separator and A.
        ASSERT_TRUE(toolbar->presetMenu->setCurrent(3));  // B

        // A becomes C and D is added after the menu was filled.
        fs::rename(folder + "/A.json", folder + "/C.json");
        ASSERT_TRUE(write_text(folder + "/D.json", "{}"));
        if (c.kept) folder_time(c.listed);
        ASSERT_TRUE(toolbar->presetMenu->popup());
        toolbar->presetMenu->popupClosed(-1);
        EXPECT_EQ(menu_titles(), (std::vector<std::string>{"Preset:", "-", "B", "C", "D", "E"}));
        // After the new listing, index 3 would be C; the current entry is still B, kept by its
        // name.
        EXPECT_EQ(current_preset(), "B");

        // Picked after it went: the notice, and the entry leaves the menu.
        // One that is there but cannot be loaded stays.
        fs::remove(folder + "/C.json");
        // C is gone and D holds only "{}": both give the same notice when picked.
        for (char const* name : {"C", "D"}) {
            dialogs->alerts.clear();
            choose_preset(name);
            ASSERT_EQ(dialogs->alerts.size(), 1u) << name;
            EXPECT_EQ(dialogs->alerts[0].text, "Error loading preset");
        }
        // C has left the menu; D exists, so it stays.
        EXPECT_EQ(menu_titles(), (std::vector<std::string>{"Preset:", "-", "B", "D", "E"}));
        close_toolbar();
    }
}

TEST_F(Toolbar, SaveNewPresetSelectsItAndEnablesDelete) {
    open_toolbar();
    // Nothing is selected yet, so delete starts disabled.
    EXPECT_FALSE(delete_enabled());
    type_name("Warm");
    click(toolbar->saveButton);
    EXPECT_TRUE(fs::exists(folder + "/Warm.json"));
    // Saving lists the folder again and selects the new entry.
    EXPECT_EQ(menu_titles(), (std::vector<std::string>{"Preset:", "-", "Warm"}));
    EXPECT_EQ(current_preset(), "Warm");
    EXPECT_EQ(toolbar->presetNameField->getText(), "Preset:");
    EXPECT_TRUE(delete_enabled());
    EXPECT_TRUE(dialogs->alerts.empty());
    // Any parameter change disables delete again.
    toolbar->parameter_changed(effect->get_parameter("Angle"), true);
    EXPECT_FALSE(delete_enabled());
    EXPECT_EQ(toolbar->deleteButton->getIcon(), toolbar->deleteDisabledIcon.get());
}

// A host pushing values from a render thread reaches the buttons only
// through the kit's thread, at the next timer pass.
TEST_F(Toolbar, ChangeOnAnotherThreadDisablesDeleteAtTheNextTimerPass) {
    open_toolbar();
    type_name("Warm");
    click(toolbar->saveButton);
    ASSERT_TRUE(delete_enabled());
    // The same call from another thread leaves the button untouched until the next timer pass on
    // this thread.
    std::thread([&] { toolbar->parameter_changed(effect->get_parameter("Angle"), true); }).join();
    EXPECT_TRUE(delete_enabled());
    tick();
    EXPECT_FALSE(delete_enabled());
}

TEST_F(Toolbar, SaveUnderAnExistingName) {
    open_toolbar();
    set_angle(10);
    type_name("Warm");
    click(toolbar->saveButton);
    std::string const first = read_text(folder + "/Warm.json");
    // Angle changes so that an overwrite gives a different text.
    set_angle(20);
    struct {
        bool confirmed;
        bool replaced;
    } const cases[] = {{false, false}, {true, true}};
    for (auto const& c : cases) {
        dialogs->alerts.clear();
        // The overwrite question is answered no, then yes.
        dialogs->alert_answers = {c.confirmed};
        type_name("Warm");
        click(toolbar->saveButton);
        ASSERT_EQ(dialogs->alerts.size(), 1u);
        EXPECT_EQ(dialogs->alerts[0].title, "Sorvane");
        EXPECT_EQ(dialogs->alerts[0].text, "Preset exists already. Overwrite file?");
        EXPECT_EQ(dialogs->alerts[0].alternate_button, "Cancel");
        // The question is shown over the editor window.
        EXPECT_EQ(dialogs->alerts[0].parent, editor_window->get_handle());
        EXPECT_EQ(read_text(folder + "/Warm.json") != first, c.replaced);
        // Either answer leaves a single entry for Warm.
        EXPECT_EQ(menu_titles(), (std::vector<std::string>{"Preset:", "-", "Warm"}));
    }
}

TEST_F(Toolbar, SaveWithoutAUsableNameWritesNothing) {
    open_toolbar();
    // "Preset:" is the menu's title, whose save writes nothing and shows nothing; the empty name,
    // "a/b" and ".." get the naming rule as a notice with one button.
    struct {
        std::string typed;
        std::string alert;  // empty: none
    } const cases[] = {
        {"", "A preset name must not be empty, \".\" or \"..\" and must not contain \"/\"."},
        {"Preset:", ""},
        {"a/b", "A preset name must not be empty, \".\" or \"..\" and must not contain \"/\"."},
        {"..", "A preset name must not be empty, \".\" or \"..\" and must not contain \"/\"."},
    };
    for (auto const& c : cases) {
        dialogs->alerts.clear();
        type_name(c.typed);
        click(toolbar->saveButton);
        // The folder stays empty in every case.
        EXPECT_TRUE(fs::is_empty(folder)) << c.typed;
        if (c.alert.empty()) {
            EXPECT_TRUE(dialogs->alerts.empty()) << c.typed;
            EXPECT_EQ(toolbar->presetNameField->getText(), "Preset:");  // the current entry's title
        } else {
            ASSERT_EQ(dialogs->alerts.size(), 1u) << c.typed;
            EXPECT_EQ(dialogs->alerts[0].text, c.alert);
            EXPECT_TRUE(dialogs->alerts[0].alternate_button.empty());
        }
    }
}

TEST_F(Toolbar, ChoosingAPresetLoadsItBetweenTwoSnapshots) {
    open_toolbar();
    set_angle(90);
    type_name("Look");
    click(toolbar->saveButton);
    set_angle(10);
    // The snapshot list is cleared after this report, so only the calls made by the choices below
    // are recorded.
    toolbar->parameter_changed(effect->get_parameter("Angle"), false);
    effect->snapshots.clear();

    // Choosing the title loads nothing and records no snapshot.
    choose_preset("Preset:");  // entry 0 does nothing
    EXPECT_EQ(angle(), 10);
    choose_preset("Look");
    EXPECT_EQ(angle(), 90);
    // One snapshot with true, the load, then one with false.
    EXPECT_EQ(effect->snapshots, (std::vector<bool>{true, false}));
    // A preset just loaded may be deleted.
    EXPECT_TRUE(delete_enabled());
    EXPECT_EQ(toolbar->presetNameField->getText(), "Preset:");
    EXPECT_TRUE(dialogs->alerts.empty());
}

// Damages of the chosen preset: each shows its alert and changes nothing,
// without an undo snapshot.
TEST_F(Toolbar, RefusedPresetsChangeNothing) {
    open_toolbar();
    type_name("P");
    click(toolbar->saveButton);
    std::string const saved = read_text(folder + "/P.json");
    // The offset used by the theme case below.
    std::size_t const flag = effect->theme_flag_offset();
    struct {
        char const* label;
        std::function<std::string(std::string)> damage;
        std::string alert;
        // Expected after the refusal: true for the damages the component's state check refuses,
        // false for those refused while the file is read.
        bool delete_enabled;
    } const cases[] = {
        {"state_one_short",
         [](std::string t) {
             // Removes the last value and its comma before the closing bracket, so the state is
             // one value short.
             auto const end = t.find(']', t.find("\"plugin_state\":["));
             t.erase(t.rfind(',', end), end - t.rfind(',', end));
             return t;
         },
         "Error loading preset", false},
        {"other_plugin", [](std::string t) { return t.replace(t.find("Sorvane"), 7, "Other"); },
         "Error loading preset", false},
        {"theme_not_available",
         [flag](std::string t) {
             // The theme's uid bytes, four values from element flag + 9.
             std::size_t at = t.find("\"plugin_state\":[") + 16;
             // The same walk as with_theme_uid in the preset manager tests: flag + 9 commas into
             // the state, then four values replaced.
             for (std::size_t i = 0; i < flag + 9; ++i) at = t.find(',', at) + 1;
             std::size_t end = at;
             for (int i = 0; i < 4; ++i) end = t.find(',', end) + 1;
             return t.replace(at, end - at, "239,190,87,126,");
         },
         "Cannot load preset: Saved data contains theme \"", true},
        {"state_header_damaged",
         [](std::string t) {
             auto const at = t.find("\"plugin_state\":[115,") + 16;
             return t.replace(at, 3, "116");  // "s1vc" -> "t1vc"
         },
         "Cannot load preset: The saved state is damaged", true},
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(write_text(folder + "/P.json", c.damage(saved)));
        // Each case starts from Angle 33 reported unchanged and an empty snapshot list, so a
        // partial load or a snapshot would show.
        set_angle(33);
        toolbar->parameter_changed(effect->get_parameter("Angle"), false);
        effect->snapshots.clear();
        dialogs->alerts.clear();
        auto const before = effect->get_state();
        choose_preset("P");
        ASSERT_EQ(dialogs->alerts.size(), 1u) << c.label;
        // rfind(alert, 0) == 0 checks that the text starts with the expected prefix.
        EXPECT_EQ(dialogs->alerts[0].text.rfind(c.alert, 0), 0u) << c.label << ": " << dialogs->alerts[0].text;
        EXPECT_TRUE(dialogs->alerts[0].alternate_button.empty());
        // A refused preset takes no undo snapshot.
        EXPECT_TRUE(effect->snapshots.empty()) << c.label;
        EXPECT_TRUE(effect->get_state() == before) << c.label;
        EXPECT_EQ(delete_enabled(), c.delete_enabled) << c.label;
    }
}

TEST_F(Toolbar, DeleteAsksAndRemovesTheCurrentPreset) {
    open_toolbar();
    for (char const* name : {"A", "B"}) {
        type_name(name);
        click(toolbar->saveButton);
    }
    // Entry 0 current: nothing asked, nothing removed.
    toolbar->presetMenu->setCurrent(0);
    toolbar->deleteButton->setMouseEnabled(true);
    click(toolbar->deleteButton);
    EXPECT_TRUE(dialogs->alerts.empty());

    struct {
        bool confirmed;
        bool removed;
    } const cases[] = {{false, false}, {true, true}};
    for (auto const& c : cases) {
        dialogs->alerts.clear();
        // First the question is answered no and the file stays, then yes and it goes.
        dialogs->alert_answers = {c.confirmed};
        // Selects A by name before each click.
        toolbar->selectPresetByName("A");
        click(toolbar->deleteButton);
        ASSERT_EQ(dialogs->alerts.size(), 1u);
        EXPECT_EQ(dialogs->alerts[0].text, "Are you sure you want to delete the selected preset (A)?");
        EXPECT_EQ(dialogs->alerts[0].alternate_button, "Cancel");
        EXPECT_EQ(fs::exists(folder + "/A.json"), !c.removed);
    }
    // After the delete the menu holds only B and returns to its title.
    EXPECT_EQ(menu_titles(), (std::vector<std::string>{"Preset:", "-", "B"}));
    EXPECT_EQ(current_preset(), "Preset:");
    EXPECT_EQ(toolbar->presetNameField->getText(), "Preset:");
}

// A save or delete that fails says so, with the system's reason, and leaves
// the folder and the menu as they were.
TEST_F(Toolbar, FailedSaveOrDeleteShowsTheReason) {
    open_toolbar();
    type_name("Keep");
    click(toolbar->saveButton);
    std::string const kept = read_text(folder + "/Keep.json");
    // Sorted file names, for comparing the folder before and after each case.
    auto listing = [this] {
        std::vector<std::string> names;
        for (auto const& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto const files = listing();
    // 300 characters exceed the file system's name length; the second case writes "Keep" again,
    // with the overwrite question confirmed and a 1 MiB file size limit.
    struct {
        char const* label;
        std::string name;
        bool overwrite;
        rlim_t size_limit;  // 0: none
        std::string reason;
    } const cases[] = {
        {"name_too_long", std::string(300, 'n'), false, 0, "File name too long"},
        {"write_fails", "Keep", true, 1 << 20, "File too large"},
    };
    for (auto const& c : cases) {
        dialogs->alerts.clear();
        // Only "Keep" asks to overwrite, so only there is the answer used.
        dialogs->alert_answers = {c.overwrite};
        set_angle(45);
        type_name(c.name);
        struct rlimit saved {};
        // Ignored before the limit is lowered, so an oversized write returns an error instead of
        // ending the process.
        auto const old_handler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        if (c.size_limit) {
            struct rlimit small = saved;
            small.rlim_cur = c.size_limit;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        click(toolbar->saveButton);
        // Restored right after the click, so later cases and tests run without the limit.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, old_handler);
        // back(): for "Keep" the overwrite question comes first and the failure notice last.
        ASSERT_FALSE(dialogs->alerts.empty()) << c.label;
        auto const& notice = dialogs->alerts.back();
        EXPECT_EQ(notice.text.rfind("The preset could not be saved: ", 0), 0u) << c.label << ": " << notice.text;
        EXPECT_NE(notice.text.find(c.reason), std::string::npos) << c.label << ": " << notice.text;
        EXPECT_TRUE(notice.alternate_button.empty());
        // Same files and same Keep.json text: a failed save leaves nothing behind and changes
        // nothing.
        EXPECT_EQ(listing(), files) << c.label;
        EXPECT_TRUE(read_text(folder + "/Keep.json") == kept) << c.label;
        EXPECT_EQ(menu_titles(), (std::vector<std::string>{"Preset:", "-", "Keep"})) << c.label;
    }

    // The preset's file has become a folder: unlink refuses it.
    fs::remove(folder + "/Keep.json");
    // Keep.json becomes a folder with content, so removing it fails.
    fs::create_directories(folder + "/Keep.json/inside");
    dialogs->alerts.clear();
    dialogs->alert_answers = {true};
    toolbar->selectPresetByName("Keep");
    click(toolbar->deleteButton);
    // The confirmation, then the failure notice naming the file; the folder stays.
    ASSERT_EQ(dialogs->alerts.size(), 2u);
    EXPECT_EQ(dialogs->alerts[1].text.rfind("The preset could not be deleted: ", 0), 0u) << dialogs->alerts[1].text;
    EXPECT_NE(dialogs->alerts[1].text.find("Keep.json"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(folder + "/Keep.json"));
}

TEST_F(Toolbar, TextsInTheHostsLanguage) {
    // The language is set before the toolbar exists.
    host->language = language_id::de;
    open_toolbar();
    EXPECT_EQ(toolbar->helpButton->getTooltipText(), "Handbuch öffnen");
    type_name("W");
    click(toolbar->saveButton);
    // The overwrite question and then the delete question are both answered no, so W is kept and
    // stays selected.
    dialogs->alert_answers = {false, false};
    type_name("W");
    click(toolbar->saveButton);
    click(toolbar->deleteButton);
    ASSERT_EQ(dialogs->alerts.size(), 2u);
    EXPECT_EQ(dialogs->alerts[0].text, "Preset existiert bereits. Datei überschreiben?");
    EXPECT_EQ(dialogs->alerts[0].alternate_button, "Abbrechen");
    EXPECT_EQ(dialogs->alerts[1].text, "Soll das ausgewählte Preset (W) gelöscht werden?");
    dialogs->alerts.clear();
    // A name of 300 bytes fails to save, and the notice starts with its German text.
    type_name(std::string(300, 'n'));
    click(toolbar->saveButton);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].text.rfind("Das Preset konnte nicht gespeichert werden: ", 0), 0u)
        << dialogs->alerts[0].text;
}

TEST_F(Toolbar, SelectPresetByNameMisses) {
    open_toolbar();
    type_name("A");
    click(toolbar->saveButton);
    // Entry 0 current and a change reported, so delete starts disabled.
    toolbar->presetMenu->setCurrent(0);
    toolbar->parameter_changed(effect->get_parameter("Angle"), false);
    // Names are matched exactly: another case, a trailing space, the separator's "-" and the title
    // without its colon all miss, leaving entry 0 current and delete disabled.
    for (std::string name : {"", "a", "A ", "-", "Preset"}) {
        toolbar->selectPresetByName(name);
        EXPECT_EQ(current_preset(), "Preset:") << name;
        EXPECT_FALSE(delete_enabled()) << name;
    }
}

// --- the other buttons --------------------------------------------------------

TEST_F(Toolbar, ButtonsReachTheComponent) {
    open_toolbar();
    // Counts calls of the undo hook.
    int hooked = 0;
    struct {
        char const* label;
        std::function<void()> act;
        std::function<bool()> done;
    } const cases[] = {
        {"help", [&] { click(toolbar->helpButton); }, [&] { return effect->manual == 1; }},
        {"undo", [&] { click(toolbar->undoButton); }, [&] { return effect->undos == 1 && host->renders == 1; }},
        {"redo", [&] { click(toolbar->redoButton); }, [&] { return effect->redos == 1 && host->renders == 2; }},
        {"undo_hook",
         [&] {
             // With a hook set, undos stays at 1 while the hook runs and a render is still
             // requested: the hook takes the place of the component's undo.
             toolbar->undoHook = [&] { ++hooked; };
             click(toolbar->undoButton);
         },
         [&] { return hooked == 1 && effect->undos == 1 && host->renders == 3; }},
        {"reset",
         [&] {
             // Entry 1 is the separator; reset must still return to entry 0 and drop the typed
             // name.
             toolbar->presetMenu->setCurrent(1);
             type_name("typed");
             click(toolbar->resetButton);
         },
         [&] {
             return effect->resets == 1 && toolbar->presetMenu->getCurrentIndex() == 0 &&
                    toolbar->presetNameField->getText() == "Preset:";
         }},
        {"close", [&] { click(toolbar->closeButton); },
         [&] { return effect->cancels == 1 && !editor_window->is_open(); }},
    };
    for (auto const& c : cases) {
        c.act();
        EXPECT_TRUE(c.done()) << c.label;
    }
    // None of these buttons shows an alert.
    EXPECT_TRUE(dialogs->alerts.empty());
}

TEST_F(Toolbar, BypassFollowsTheComponentUnlessHeld) {
    open_toolbar();
    // Before any timer pass the button is 0.
    EXPECT_EQ(toolbar->bypassButton->getValue(), 0.0f);
    tick();
    // The button shows the opposite of bypass: 1 while the effect is active, 0 once bypassed.
    EXPECT_EQ(toolbar->bypassButton->getValue(), 1.0f);  // active effect: on
    effect->set_bypass(true);
    tick();
    EXPECT_EQ(toolbar->bypassButton->getValue(), 0.0f);
    // Held by the user: the timer leaves it alone.
    toolbar->bypassButton->beginEdit();
    effect->set_bypass(false);
    tick();
    EXPECT_EQ(toolbar->bypassButton->getValue(), 0.0f);
    toolbar->bypassButton->endEdit();
    tick();
    // After endEdit the next pass brings it back in line with the component.
    EXPECT_EQ(toolbar->bypassButton->getValue(), 1.0f);
    // The button switches the component.
    toolbar->bypassButton->setValue(0.0f);
    toolbar->valueChanged(toolbar->bypassButton);
    EXPECT_TRUE(effect->get_bypass());
    EXPECT_TRUE(toolbar->refreshTimer->isRunning());
}

// --- LUT export ---------------------------------------------------------------

platform::file_answer chosen(std::string const& path, std::string const& filter = "") {
    // A dialog answer with one chosen path and the filter the user picked, empty when none.
    platform::file_answer a;
    a.chosen = true;
    a.paths = {path};
    a.filter = filter;
    return a;
}

TEST_F(Toolbar, LutExportNamesAndFormats) {
    open_toolbar();
    std::string const dir = temp_home() + "/luts";
    fs::create_directories(dir);
    // The extension, in any case, decides the format and the name stays as typed; only without an
    // extension does the filter decide, and a filter naming both types gives cube, as does no
    // filter.
    struct {
        std::string chosen, filter, written;
        bool cube;
    } const cases[] = {
        {"grade", "", "grade.cube", true},
        {"grade.3dl", "", "grade.3dl", false},
        {"grade.cube", "", "grade.cube", true},
        // The extension in any case names the format; the name stays as typed.
        {"grade.CUBE", "", "grade.CUBE", true},
        {"Look.3DL", "", "Look.3DL", false},
        {"Look.Cube", "3DL LUT (*.3dl)", "Look.Cube", true},
        {"Look.3dL", "Cube LUT (*.cube)", "Look.3dL", false},
        {"look", "3DL LUT (*.3dl)", "look.3dl", false},
        {"both", "*.3dl *.cube", "both.cube", true},
    };
    for (auto const& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // One scripted answer per case.
        dialogs->file_answers = {chosen(dir + "/" + c.chosen, c.filter)};
        click(toolbar->lutExportButton);
        // The click only asks for the export; the dialog and the write happen in the next timer
        // pass.
        tick();
        EXPECT_TRUE(fs::exists(dir + "/" + c.written)) << c.chosen;
        // Exactly one file is written, under the expected name.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << c.chosen;
        std::string const text = read_text(dir + "/" + c.written);
        lut_argb_variable const lut = c.cube ? read_cube_lut(text).table : read_3dl_lut(text);
        // Both formats hold a 17-point table.
        EXPECT_EQ(lut.edge, 17u) << c.chosen;
    }
    // One save dialog per click.
    ASSERT_EQ(dialogs->file_requests.size(), std::size(cases));
    auto const& r = dialogs->file_requests[0];
    EXPECT_EQ(r.mode, platform::file_request::kind::save_file);
    EXPECT_EQ(r.title, "Export LUT");
    ASSERT_EQ(r.types.size(), 2u);
    EXPECT_EQ(r.types[0].description, "Cube LUT");
    EXPECT_EQ(r.types[0].extension, "cube");
    EXPECT_EQ(r.types[1].description, "3DL LUT");
    EXPECT_EQ(r.types[1].extension, "3dl");
    // Cube is listed first and preselected.
    EXPECT_EQ(r.default_type, 0);
    EXPECT_TRUE(dialogs->alerts.empty());
}

// The dialog proposes a name with the extension of the last export's type,
// and lists that type first.
TEST_F(Toolbar, LutExportProposesTheLastTypesExtension) {
    open_toolbar();
    std::string const dir = temp_home() + "/luts";
    fs::create_directories(dir);
    // Each proposal follows the last written export: cube at first, 3dl after a.3dl, cube after b
    // (written as cube), 3dl after c.3dl, and a cancel keeps it.
    struct {
        std::string chosen, proposed;
        int default_type;
    } const cases[] = {
        {"a.3dl", "Sorvane.cube", 0},
        {"b", "Sorvane.3dl", 1},
        {"c.3dl", "Sorvane.cube", 0},
        {"", "Sorvane.3dl", 1},  // cancelled: the type stays
    };
    for (auto const& c : cases) {
        dialogs->file_requests.clear();
        dialogs->file_answers.clear();
        // An empty name leaves the answer queue empty, which the dialog takes as a cancel.
        if (!c.chosen.empty()) dialogs->file_answers = {chosen(dir + "/" + c.chosen)};
        click(toolbar->lutExportButton);
        tick();
        ASSERT_EQ(dialogs->file_requests.size(), 1u) << c.chosen;
        EXPECT_EQ(dialogs->file_requests[0].initial_name, c.proposed) << c.chosen;
        EXPECT_EQ(dialogs->file_requests[0].default_type, c.default_type) << c.chosen;
    }
}

// The dialog's own overwrite question saw the name without the extension
// the export adds: the export asks before it replaces that file.
TEST_F(Toolbar, LutExportAsksBeforeReplacingTheFileItsExtensionNames) {
    open_toolbar();
    std::string const dir = temp_home() + "/luts";
    // The export asks only when it adds an extension and that file exists (run3 with the cube
    // default or the 3dl filter); with only run3.3dl present a cube is written without asking, and
    // a chosen run3.cube is replaced without a second question.
    struct {
        std::string chosen, filter, existing;
        bool asked, confirmed, replaced;
    } const cases[] = {
        {"run3", "", "run3.cube", true, false, false},
        {"run3", "", "run3.cube", true, true, true},
        {"run3", "3DL LUT (*.3dl)", "run3.3dl", true, false, false},
        {"run3", "", "run3.3dl", false, false, false},  // another file: nothing to ask
        {"run3.cube", "", "run3.cube", false, false, true},  // the dialog asked already
    };
    for (auto const& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(write_text(dir + "/" + c.existing, "kept"));
        dialogs->alerts.clear();
        // A refusal keeps the existing "kept" text.
        dialogs->alert_answers = {c.confirmed};
        dialogs->file_answers = {chosen(dir + "/" + c.chosen, c.filter)};
        click(toolbar->lutExportButton);
        tick();
        SCOPED_TRACE(c.chosen + " " + c.existing);
        ASSERT_EQ(dialogs->alerts.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(dialogs->alerts[0].text, "The file \"" + c.existing + "\" exists already. Replace it?");
            EXPECT_EQ(dialogs->alerts[0].alternate_button, "Cancel");
        }
        EXPECT_EQ(read_text(dir + "/" + c.existing) != "kept", c.replaced);
    }
}

// A name with a line break is refused whole, never cut at the break.
TEST_F(Toolbar, LutExportRefusesANameWithALineBreak) {
    open_toolbar();
    std::string const dir = temp_home() + "/luts";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(write_text(dir + "/x.cube", "kept"));
    // A break in the middle, a carriage return and a break at the end are all refused; only x.cube
    // remains, with its text.
    for (std::string name : {"x\ny.cube", "x\r.cube", "x\n"}) {
        dialogs->alerts.clear();
        dialogs->file_answers = {chosen(dir + "/" + name)};
        click(toolbar->lutExportButton);
        tick();
        ASSERT_EQ(dialogs->alerts.size(), 1u);
        EXPECT_EQ(dialogs->alerts[0].text, "A file name must not contain a line break.");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        EXPECT_EQ(read_text(dir + "/x.cube"), "kept");
    }
}

TEST_F(Toolbar, LutExportWritesTheEffectsTable) {
    open_toolbar();
    // Strength 80 and the render setup event give the effect a table to export.
    std::dynamic_pointer_cast<cparameter_continuous_v1>(effect->get_parameter("Strength"))->set_value(80, false);
    effect->notify(make_event(event_render_setup, invalid_uid));
    std::string const path = temp_home() + "/graded.cube";
    dialogs->file_answers = {chosen(path)};
    click(toolbar->lutExportButton);
    tick();
    lut_argb_variable table;
    // The effect's own table, 32 points per edge as the indexing below shows.
    ASSERT_TRUE(effect->get_lut(&table));
    lut_argb_variable const read = read_cube_lut(read_text(path)).table;
    // 17 × 17 × 17 = 4913 entries.
    ASSERT_EQ(read.entries.size(), 17u * 17 * 17);
    // Corner points of the 17-point table are points of the 32-point one.
    struct {
        int r, g, b;
    } const corners[] = {{0, 0, 0}, {16, 0, 0}, {0, 16, 16}, {16, 16, 16}};
    for (auto const& k : corners) {
        // Index r·289 + g·17 + b, with 289 = 17 × 17.
        auto const& e = read.entries[std::size_t(k.r) * 289 + std::size_t(k.g) * 17 + std::size_t(k.b)];
        // k / 16 * 31 maps 0 to 0 and 16 to 31, the last point of the 32-point table, indexed
        // r·1024 + g·32 + b with 1024 = 32 × 32.
        auto const& t = table.entries[std::size_t(k.r / 16 * 31) * 1024 + std::size_t(k.g / 16 * 31) * 32 +
                                      std::size_t(k.b / 16 * 31)];
        // The export clamps values to 0..1, so the table's values are clamped before comparing.
        EXPECT_NEAR(e.r, std::clamp(t.r, 0.0f, 1.0f), 1e-4f);
        EXPECT_NEAR(e.g, std::clamp(t.g, 0.0f, 1.0f), 1e-4f);
        EXPECT_NEAR(e.b, std::clamp(t.b, 0.0f, 1.0f), 1e-4f);
    }
}

TEST_F(Toolbar, LutExportCancelledOrAskedTwice) {
    open_toolbar();
    // Cancelled: no file, no message.
    click(toolbar->lutExportButton);
    tick();
    EXPECT_EQ(dialogs->file_requests.size(), 1u);
    EXPECT_TRUE(dialogs->alerts.empty());
    // Two clicks within one period: one dialog.
    click(toolbar->lutExportButton);
    click(toolbar->lutExportButton);
    tick();
    tick();
    EXPECT_EQ(dialogs->file_requests.size(), 2u);
    // A failing writer (a folder that does not exist) gives the notice.
    dialogs->file_answers = {chosen(temp_home() + "/missing/folder/grade")};
    click(toolbar->lutExportButton);
    tick();
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].text, "Error exporting LUT");
}

// Commands that arrive while the pass's own dialog is open (the dialog pumps
// the window) must not wait for that pass.
TEST_F(Toolbar, CommandsDuringTheExportDialogDoNotWaitForIt) {
    open_toolbar();
    int during = 0;
    // Runs while the export dialog is open, inside the timer pass that showed it.
    dialogs->during_dialog = [&] {
        ++during;
        // The pass is marked busy for as long as its dialog is open.
        EXPECT_TRUE(toolbar->timerBusy);
        // This export request is kept for a later pass.
        click(toolbar->lutExportButton);
        toolbar->bypassButton->setValue(0.0f);
        // The bypass change is applied at once, not held back until the dialog closes.
        toolbar->valueChanged(toolbar->bypassButton);
        // This tick inside the dialog starts no second pass.
        tick();  // a timer pass inside the dialog is skipped
    };
    click(toolbar->lutExportButton);
    tick();
    EXPECT_EQ(during, 1);
    // The bypass set from inside the dialog took effect.
    EXPECT_TRUE(effect->get_bypass());
    EXPECT_FALSE(toolbar->timerBusy);
    // The export asked for inside the dialog comes with the next pass.
    dialogs->during_dialog = nullptr;
    // The export asked for inside the dialog opens the second dialog at this pass.
    tick();
    EXPECT_EQ(dialogs->file_requests.size(), 2u);
}

TEST_F(Toolbar, FileSelectorOffersTheDefaultTypeEvenWhenNotAdded) {
    open_toolbar();
    // A save selector made directly on the frame.
    auto selector = owned(CNewFileSelector::create(frame, CNewFileSelector::kSelectSaveFile));
    selector->addFileExtension(CFileExtension("3DL LUT", "3dl"));
    // Only 3dl was added, yet the default type cube is offered and listed first.
    selector->setDefaultExtension(CFileExtension("Cube LUT", "cube"));
    dialogs->file_answers = {chosen("/x/y")};
    EXPECT_TRUE(selector->runModal());
    EXPECT_STREQ(selector->getSelectedFile(0), "/x/y");
    // One path was chosen, so index 1 gives nullptr.
    EXPECT_EQ(selector->getSelectedFile(1), nullptr);
    auto const& r = dialogs->file_requests.back();
    ASSERT_EQ(r.types.size(), 2u);
    EXPECT_EQ(r.types[0].extension, "cube");
    EXPECT_EQ(r.default_type, 0);
    EXPECT_EQ(r.parent, nullptr);  // an offscreen frame has no window
    EXPECT_FALSE(selector->runModal());  // answers ran out: cancelled
    EXPECT_EQ(selector->getNumSelectedFiles(), 0u);
}

}  // namespace
}  // namespace ov1::testing
