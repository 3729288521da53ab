// The effect's editor view on an offscreen frame: where everything sits,
// the texts in both languages, the wheel picture, the theme menu and its
// label, the download bar, parameters to controls and back with their undo
// steps, theme selection and import, and what closing leaves behind.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "engine/theme_state.h"
#include "tests/editor/editor_env.h"
#include "tests/editor/editor_view_fixture.h"
#include "tests/support/temp_dir.h"

namespace ov1::testing {
namespace {

using VSTGUI::CRect;

std::string tooltip_of(VSTGUI::CView* v) { return v ? v->getTooltipText() : std::string("<no view>"); }

void write_file(std::string const& path, std::vector<unsigned char> const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> wheel_png(int size = 40) {
    return png_bytes(size, size, [](int x, int y) { return VSTGUI::CColor(uint8_t(x * 5), uint8_t(y * 5), 90, 255); });
}

// The layout at scale 1 in a 1024-unit window, with the shipped images and
// with a 400-unit not-available picture and a 20-unit slider handle.
TEST_F(editor_view_test, layout_follows_the_window_and_the_images) {
    struct row {
        char const* name;
        int not_available_px;  // 0: the shipped 300 × 300 picture
        int handle_px_high;    // 0: the shipped handle
        CRect menu, field, button, bar, label, pad, hue, chroma, luminance;
    };
    row const rows[] = {
        {"shipped images", 0, 0, CRect(75.5, 40, 376.5, 63), CRect(75.5, 40, 352.5, 63), CRect(382.5, 40, 406.5, 62),
         CRect(75.5, 70, 376.5, 77), CRect(75.5, 70, 376.5, 84), CRect(91, 108, 392, 409), CRect(91, 449, 392, 479),
         CRect(91, 509, 392, 539), CRect(91, 569, 392, 599)},
        {"400-unit picture, 20-unit handle", 800, 40, CRect(25.5, 40, 426.5, 63), CRect(25.5, 40, 402.5, 63),
         CRect(432.5, 40, 456.5, 62), CRect(25.5, 70, 426.5, 77), CRect(25.5, 70, 426.5, 84),
         CRect(41, 108, 442, 509), CRect(41, 549, 442, 587), CRect(41, 609, 442, 647), CRect(41, 669, 442, 707)},
    };
    std::string const shipped = utils().get_resource_directory();
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir resources;
        if (r.not_available_px) {
            std::filesystem::copy(shipped, resources.path(), std::filesystem::copy_options::recursive |
                                                                  std::filesystem::copy_options::overwrite_existing);
            auto grey = [](int, int) { return VSTGUI::CColor(80, 80, 80, 255); };
            write_file(resources / "theme_not_available.png", png_bytes(r.not_available_px, r.not_available_px, grey));
            write_file(resources / "slider_handle.png", png_bytes(24, r.handle_px_high, grey));
            utils().set_resource_directory(resources.path());
        }
        make_effect<sorvane>();
        bool const opened = open();
        utils().set_resource_directory(shipped);
        ASSERT_TRUE(opened);

        EXPECT_EQ(view->getFrame()->getViewSize(), CRect(0, 0, 1024, 528));
        EXPECT_EQ(view->getFrame()->getZoom(), 1.0);
        EXPECT_EQ(view->getPreviewScrollView()->getViewSize(), CRect(0, 0, 530, 528));
        EXPECT_EQ(view->getToolbar()->getViewSize(), CRect(530, 0, 1024, 64));
        EXPECT_EQ(view->getPanelScrollView()->getViewSize(), CRect(530, 64, 1024, 528));
        EXPECT_EQ(view->getPanelScrollView()->getContainerSize(), CRect(0, 0, 494, 760));
        EXPECT_EQ(view->getThemeMenu()->getViewSize(), r.menu);
        EXPECT_EQ(view->getThemeNameEdit()->getViewSize(), r.field);
        EXPECT_EQ(view->getImportButton()->getViewSize(), r.button);
        EXPECT_EQ(view->getProgressBar()->getViewSize(), r.bar);
        EXPECT_EQ(view->getListUpdatedLabel()->getViewSize(), r.label);
        EXPECT_EQ(view->getWheelPad()->getViewSize(), r.pad);
        ASSERT_EQ(view->getSliders().size(), 3u);
        EXPECT_EQ(view->getSliders()[0]->getViewSize(), r.hue);
        EXPECT_EQ(view->getSliders()[1]->getViewSize(), r.chroma);
        EXPECT_EQ(view->getSliders()[2]->getViewSize(), r.luminance);
        EXPECT_EQ(view->getSliders()[0]->title, "Hue");
        EXPECT_EQ(view->getSliders()[2]->getMax(), 200.f);
        EXPECT_FALSE(view->getProgressBar()->isVisible());
        EXPECT_FALSE(view->getListUpdatedLabel()->isVisible());
        EXPECT_TRUE(view->getFrame()->tooltipsEnabled());
        view->close();
    }
}

// A tooltip shows once the pointer has rested for four seconds.
TEST_F(editor_view_test, tooltips_show_after_four_seconds) {
    kit_clock clock;
    ASSERT_TRUE(open());
    auto* frame = view->getFrame();
    frame->platformOnMouseMoved(view->getImportButton()->getFrameRect().getCenter(), 0);
    clock.advance(3999);
    frame->idle();
    EXPECT_EQ(frame->getShownTooltip(), "");
    clock.advance(1);
    frame->idle();
    EXPECT_EQ(frame->getShownTooltip(), "Import theme from folder");
}

// A click on the theme import or on the LUT export opens a dialog: the
// tooltip the button showed goes, and none shows over the editor while the
// dialog is open or after it, until the pointer moves again. Also when the
// pointer slips a pixel with the button held (the buttons act on release).
TEST_F(editor_view_test, a_click_that_opens_a_dialog_hides_the_tooltip) {
    kit_clock clock;
    ASSERT_TRUE(open());
    auto* frame = view->getFrame();
    auto* import = view->getImportButton();
    auto* lut_export = view->getToolbar()->lutExportButton.get();
    struct row {
        char const* name;
        VSTGUI::CView* button;
        char const* tip;
        VSTGUI::CPoint slip;  // how far the pointer moves with the button held
    } const rows[] = {
        {"theme import", import, "Import theme from folder", {0, 0}},
        {"theme import, slipping a pixel", import, "Import theme from folder", {1, 0}},
        {"LUT export", lut_export, "Export LUT", {0, 0}},
        {"LUT export, slipping a pixel", lut_export, "Export LUT", {1, 0}},
    };
    // The user waits in each dialog (the folder chooser, the "no folder"
    // notice, the export's file chooser) while the editor goes on drawing.
    std::vector<std::string> under_dialogs;
    dialogs->during_dialog = [&] {
        clock.advance(5000);
        if (auto pump = platform::current_dialog_pump()) pump();
        under_dialogs.push_back(frame->getShownTooltip());
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        VSTGUI::CPoint const at = r.button->getFrameRect().getCenter();
        frame->platformOnMouseMoved(at, 0);
        clock.advance(4000);
        frame->idle();
        ASSERT_EQ(frame->getShownTooltip(), r.tip);

        under_dialogs.clear();
        VSTGUI::CPoint const released = at + r.slip;
        frame->platformOnMouseDown(at, VSTGUI::kLButton);
        if (released != at) frame->platformOnMouseMoved(released, VSTGUI::kLButton);
        frame->platformOnMouseUp(released, VSTGUI::kLButton);
        clock.advance(100);  // the export waits for the toolbar's next pass
        view->idle();
        EXPECT_FALSE(under_dialogs.empty()) << "no dialog came";
        for (std::string const& shown : under_dialogs) EXPECT_EQ(shown, "") << "while a dialog is open";
        clock.advance(5000);
        view->idle();
        EXPECT_EQ(frame->getShownTooltip(), "") << "after the dialog";

        frame->platformOnMouseMoved(released + VSTGUI::CPoint(0, 1), 0);
        clock.advance(4000);
        frame->idle();
        EXPECT_EQ(frame->getShownTooltip(), r.tip) << "once the pointer moved";
    }
    dialogs->during_dialog = nullptr;
}

TEST_F(editor_view_test, texts_and_picture_follow_the_host_language) {
    struct row {
        language_id language;
        char const* field;
        char const* label;
        char const* menu_tip;
        char const* import_tip;
        char const* bar_tip;
        char const* pad_tip;
        char const* chroma_tip;
        char const* picture;
    };
    row const rows[] = {
        {language_id::en, "Select theme here", "The Theme list has been updated.", "Select theme",
         "Import theme from folder", "Downloading themes from server...",
         "Adjust angle and strength of selected theme", "Increase or decrease the chroma component",
         "theme_not_available.png"},
        {language_id::de, "Theme hier auswählen", "Die Theme-Liste wurde aktualisiert.", "Theme auswählen",
         "Theme importieren (Ordner auswählen)", "Themen werden vom Server geholt...",
         "Winkel und Stärke der ausgewählen Theme anpassen",
         "Stärke des Effektes für die Chroma-Komponente einstellen", "theme_nicht_verfuegbar.png"},
    };
    // Without a current theme the name field keeps its first text, and a
    // theme without a picture shows the language's not-available picture.
    add_theme(colour_theme(0x7e570101, "No picture"));
    for (auto const& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.language));
        make_effect<sorvane>();
        host->language = r.language;
        effect->set_current_theme_by_uuid(0);
        ASSERT_TRUE(open());
        EXPECT_EQ(view->getThemeNameEdit()->getText(), r.field);
        EXPECT_EQ(view->getListUpdatedLabel()->getText(), r.label);
        EXPECT_EQ(tooltip_of(view->getThemeMenu()), r.menu_tip);
        EXPECT_EQ(tooltip_of(view->getImportButton()), r.import_tip);
        EXPECT_EQ(tooltip_of(view->getProgressBar()), r.bar_tip);
        EXPECT_EQ(tooltip_of(view->getWheelPad()), r.pad_tip);
        EXPECT_EQ(tooltip_of(view->getSliders()[1]), r.chroma_tip);
        EXPECT_EQ(view->getWheelBackground()->getResourceDescription().name, r.picture);

        view->setThemeInComponent(0x7e570101);
        view->setGuiFromComponentTheme();
        EXPECT_EQ(view->getThemeNameEdit()->getText(), "No picture");
        EXPECT_EQ(view->getWheelBackground()->getResourceDescription().name, r.picture);
        view->close();
    }
}

// The wheel picture and whether the pad and sliders take the mouse.
TEST_F(editor_view_test, wheel_picture_comes_from_the_theme_when_it_decodes) {
    struct row {
        char const* name;
        std::vector<uint8_t> wheel;
        bool in_collection;
        bool picture;  // the theme's own picture, else not available
    };
    std::vector<uint8_t> const png = wheel_png();
    std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    row const rows[] = {
        {"decodable picture", png, true, true},
        {"no picture", {}, true, false},
        {"bytes that are no picture", {0x89, 'P', 'N', 'G', 1, 2, 3}, true, false},
        {"a picture cut in half", cut, true, false},
        {"theme not in the collection", png, false, false},
    };
    ASSERT_TRUE(open());
    uint32_t uid = 0x7e570200;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        auto theme = colour_theme(++uid, r.name, r.wheel);
        if (r.in_collection) {
            add_theme(theme);
            effect->set_current_theme_by_uuid(uid);
        } else {
            // As a state from the host brings a theme this library lacks.
            std::vector<uint8_t> state = effect->get_state();
            sorvane_theme_state_serializer_v1::write_theme_to_vector(*theme, state, effect->theme_flag_offset() + 1);
            ASSERT_TRUE(effect->set_state(state, true));
            ASSERT_EQ(effect->get_current_theme_uuid(), uid);
        }
        int const renders = host->renders;
        view->setGuiFromComponentTheme();
        auto* picture = view->getWheelBackground();
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(picture->isLoaded());
        EXPECT_EQ(view->getWheelPad()->getBackground(), picture);
        EXPECT_EQ(picture->getResourceDescription().name, r.picture ? "" : "theme_not_available.png");
        if (r.picture) {
            EXPECT_EQ(picture->getWidth(), 20);  // 40 pixels at scale 2
        }
        EXPECT_EQ(view->getWheelPad()->getMouseEnabled(), r.picture);
        for (auto* s : view->getSliders()) EXPECT_EQ(s->getMouseEnabled(), r.picture);
        EXPECT_EQ(view->getThemeNameEdit()->getText(), r.name);
        EXPECT_EQ(host->renders, renders + 1);
    }
}

// Both pending events in one pass: the theme first (its entry is not in the
// old list, so nothing is selected), then the list.
TEST_F(editor_view_test, idle_applies_the_theme_then_the_list) {
    ASSERT_TRUE(open());
    std::size_t const before = menu_titles().size();
    add_theme(colour_theme(0x7e570301, "Beta", wheel_png()));
    effect->set_current_theme_by_uuid(0x7e570301);
    EXPECT_TRUE(view->schedule_ui_event(sorvane_ui::eThemeListChanged));
    EXPECT_TRUE(view->schedule_ui_event(sorvane_ui::eThemeChanged));
    EXPECT_FALSE(view->schedule_ui_event(2));
    view->idle();
    EXPECT_EQ(view->getThemeNameEdit()->getText(), "Beta");
    EXPECT_TRUE(view->getWheelPad()->getMouseEnabled());
    EXPECT_EQ(menu_titles().size(), before + 1);
    EXPECT_EQ(view->getThemeMenu()->getCurrent(), nullptr);

    // The flags are taken: another pass leaves the selection alone.
    view->getThemeMenu()->setCurrent(menu_index_of(0x7e570301));
    view->idle();
    EXPECT_EQ(view->getThemeMenu()->getCurrentIndex(), menu_index_of(0x7e570301));
}

TEST_F(editor_view_test, menu_lists_the_collection_in_byte_order_from_the_start) {
    uint32_t const ids[] = {0x7e570401, 0x7e570402, 0x7e570403, 0x7e570404, 0x7e570405};
    char const* const names[] = {"alpha", "Ärger", "Alpha", "Beta", "Alph"};
    for (int i = 0; i < 5; ++i) add_theme(colour_theme(ids[i], names[i]));
    ASSERT_TRUE(open());
    // Filled on opening, with the effect's theme selected.
    std::vector<std::string> ours;
    for (auto const& t : menu_titles())
        for (auto const* n : names)
            if (t == n) ours.push_back(t);
    EXPECT_EQ(ours, (std::vector<std::string>{"Alph", "Alpha", "Beta", "alpha", "Ärger"}));
    ASSERT_NE(view->getThemeMenu()->getCurrent(), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(view->getThemeMenu()->getCurrent()->getTag()), effect->get_current_theme_uuid());
    EXPECT_EQ(view->getThemeMenu()->getCurrent()->getTitle(), effect->get_current_theme_name());
}

// When the "list updated" label shows, step by step from opening.
TEST_F(editor_view_test, list_updated_label_marks_a_changed_list) {
    ASSERT_TRUE(open());
    auto collection = sorvane::get_vault()->get_theme_collection();
    auto refresh = [&] {
        view->schedule_ui_event(sorvane_ui::eThemeListChanged);
        view->idle();
    };
    auto pick = [&](uint32_t uid) {
        // As the popup does when an entry is chosen.
        view->getThemeMenu()->popupClosed(menu_index_of(uid));
    };
    struct step {
        char const* name;
        std::function<void()> action;
        bool label;
    };
    step const steps[] = {
        {"opened: the first filling shows nothing", [] {}, false},
        {"refresh without change", refresh, false},
        {"a theme added", [&] { add_theme(colour_theme(0x7e570501, "Added")); refresh(); }, true},
        {"the user picks a theme", [&] { pick(0x7e570501); }, false},
        {"a theme removed", [&] { collection->remove_theme(0x7e570501); refresh(); }, true},
        {"a download starts", [&] { view->showDownloadPercentage(0); }, false},
    };
    for (auto const& s : steps) {
        SCOPED_TRACE(s.name);
        s.action();
        EXPECT_EQ(view->getListUpdatedLabel()->isVisible(), s.label);
        EXPECT_FALSE(view->getListUpdatedLabel()->isVisible() && view->getProgressBar()->isVisible());
    }
}

TEST_F(editor_view_test, download_percentages_move_the_bar_and_the_label) {
    ASSERT_TRUE(open());
    struct step {
        float p;
        bool bar;
        float progress;
        bool label;
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    step const steps[] = {
        {-1, false, 0, false},    // quiet stays quiet
        {150, true, 1, false},    // full bar
        {42, true, 0.42f, false},
        {nan, true, 0.42f, false},  // no number: nothing changes
        {-0.5f, false, 0.42f, true},  // no download: the shown one ended
        {nan, false, 0.42f, true},
        {0, true, 0, false},
    };
    for (auto const& s : steps) {
        SCOPED_TRACE(s.p);
        view->showDownloadPercentage(s.p);
        EXPECT_EQ(view->getProgressBar()->isVisible(), s.bar);
        EXPECT_FLOAT_EQ(view->getProgressBar()->progress, s.progress);
        EXPECT_EQ(view->getListUpdatedLabel()->isVisible(), s.label);
    }
}

// Parameter changes reaching the view: which control moves and when the
// whole frame is redrawn.
TEST_F(editor_view_test, parameter_changes_move_controls_unless_the_user_holds_them) {
    ASSERT_TRUE(open());
    auto* hue_slider = view->getSliders()[0];
    struct row {
        char const* name;
        bool dragging;
        bool from_host;
        bool bypass;  // else Hue, to 50
        bool slider_moves;
        bool redrawn;
    };
    row const rows[] = {
        {"host moves a resting slider", false, true, false, true, false},
        {"editor moves a resting slider", false, false, false, true, false},
        {"host change while the slider is dragged", true, true, false, false, true},
        {"editor change while the slider is dragged", true, false, false, false, false},
        {"host switches the bypass", false, true, true, false, true},
        {"editor switches the bypass", false, false, true, false, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        continuous("Hue")->set_value(100, true);
        bypass()->set_value(false, true);
        ASSERT_FLOAT_EQ(hue_slider->getValue(), 100);
        if (r.dragging) hue_slider->beginEdit();
        put_marker();
        if (r.bypass)
            bypass()->set_value(true, r.from_host);
        else
            continuous("Hue")->set_value(50, r.from_host);
        EXPECT_EQ(hue_slider->getValue() == 50, r.slider_moves);
        EXPECT_EQ(frame_redrawn(), r.redrawn);
        if (r.dragging) hue_slider->endEdit();
    }

    // The pad follows Angle and Strength.
    continuous("Angle")->set_value(90, true);
    continuous("Strength")->set_value(40, true);
    EXPECT_NEAR(view->getWheelPad()->getAngle(), 90, 0.5);
    EXPECT_NEAR(view->getWheelPad()->getStrength(), 40, 0.5);
}

// A change made on another thread waits for the kit's thread.
TEST_F(editor_view_test, parameter_changes_of_other_threads_wait_for_idle) {
    ASSERT_TRUE(open());
    std::thread([&] { continuous("Luminance")->set_value(20, true); }).join();
    EXPECT_FLOAT_EQ(view->getSliders()[2]->getValue(), 100);
    view->idle();
    EXPECT_FLOAT_EQ(view->getSliders()[2]->getValue(), 20);
}

// Sliders and the pad set their parameters; one drag of the pad is one undo
// step for both of its parameters.
TEST_F(editor_view_test, edits_set_parameters_with_one_undo_step_each) {
    add_theme(colour_theme(0x7e570801, "Wheel", wheel_png()));
    ASSERT_TRUE(open());
    view->setThemeInComponent(0x7e570801);
    view->setGuiFromComponentTheme();
    int const start = effect->get_undo_current();
    auto* frame = view->getFrame();
    auto* pad = view->getWheelPad();
    VSTGUI::CPoint const centre = pad->getFrameRect().getCenter();
    VSTGUI::CButtonState const left(VSTGUI::kLButton);
    frame->platformOnMouseDown(centre, left);
    frame->platformOnMouseMoved(centre + VSTGUI::CPoint(-30, 0), left);
    frame->platformOnMouseMoved(centre + VSTGUI::CPoint(-60, 0), left);
    frame->platformOnMouseMoved(centre + VSTGUI::CPoint(-80, 0), left);
    frame->platformOnMouseUp(centre + VSTGUI::CPoint(-80, 0), left);
    float const angle = continuous("Angle")->get_value();
    float const strength = continuous("Strength")->get_value();
    EXPECT_NEAR(angle, 90, 1);  // left of the centre
    EXPECT_GT(strength, 20);
    EXPECT_FLOAT_EQ(angle, pad->getAngle());
    EXPECT_FLOAT_EQ(strength, pad->getStrength());
    EXPECT_EQ(effect->get_undo_current(), start + 1);

    // A slider drag: its own step.
    auto* chroma = view->getSliders()[1];
    chroma->beginEdit();
    chroma->setValueNormalized(0.25f);
    chroma->valueChanged();
    chroma->endEdit();
    EXPECT_FLOAT_EQ(continuous("Chroma")->get_value(), 50);
    EXPECT_EQ(effect->get_undo_current(), start + 2);

    effect->undo();
    EXPECT_FLOAT_EQ(continuous("Chroma")->get_value(), 100);
    EXPECT_FLOAT_EQ(continuous("Angle")->get_value(), angle);
    effect->undo();
    EXPECT_FLOAT_EQ(continuous("Angle")->get_value(), 0);
    EXPECT_FLOAT_EQ(continuous("Strength")->get_value(), 0);
    effect->redo();
    EXPECT_FLOAT_EQ(continuous("Angle")->get_value(), angle);
    EXPECT_FLOAT_EQ(continuous("Strength")->get_value(), strength);
}

// Picking a theme in the menu changes the picture the effect makes, as one
// undo step.
TEST_F(editor_view_test, picking_a_theme_changes_the_result_as_one_step) {
    add_theme(colour_theme(0x7e570601, "Swap", wheel_png()));
    ASSERT_TRUE(open());
    continuous("Strength")->set_value(100, false);
    continuous("Angle")->set_value(180, false);
    int const step = effect->get_undo_current();
    auto through = [&] {
        effect->notify(make_event(event_render_setup, 0));
        argb_float const in{1, 0.9f, 0.5f, 0.1f};
        argb_float out{};
        effect->process_pixel(0, 0, &in, &out);
        return out;
    };
    argb_float const before = through();
    uint32_t const first = effect->get_current_theme_uuid();

    view->getThemeMenu()->popupClosed(menu_index_of(0x7e570601));
    EXPECT_EQ(effect->get_current_theme_uuid(), 0x7e570601u);
    EXPECT_EQ(view->getThemeNameEdit()->getText(), "Swap");
    EXPECT_EQ(effect->get_undo_current(), step + 1);
    argb_float const after = through();
    EXPECT_NEAR(after.r, 0.1f, 1e-3);  // red and blue swapped at 180 degrees
    EXPECT_NEAR(after.b, 0.9f, 1e-3);
    EXPECT_NE(std::memcmp(&before, &after, sizeof before), 0);

    effect->undo();
    EXPECT_EQ(effect->get_current_theme_uuid(), first);
    argb_float const undone = through();
    EXPECT_EQ(std::memcmp(&before, &undone, sizeof before), 0);
    effect->redo();
    EXPECT_EQ(effect->get_current_theme_uuid(), 0x7e570601u);
    argb_float const redone = through();
    EXPECT_EQ(std::memcmp(&after, &redone, sizeof after), 0);
}

// The import button: a folder chosen in the dialog, the alerts, the menu
// and the current theme.
TEST_F(editor_view_test, import_button_imports_a_theme_folder) {
    temp_dir root;
    auto make_folder = [&](std::string const& name, std::string const& json) {
        std::string const dir = root / name;
        std::filesystem::create_directories(dir);
        write_file(dir + "/w.png", wheel_png());
        std::string const cube =
            "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
        write_file(dir + "/a.cube", std::vector<unsigned char>(cube.begin(), cube.end()));
        if (!json.empty()) write_file(dir + "/theme.json", std::vector<unsigned char>(json.begin(), json.end()));
        return dir;
    };
    std::string const good = make_folder(
        "good", R"({"name": "Odd} {name", "version": 1, "uid": "7e570701", "wheel": {"background": "w.png"},)"
                R"( "luts": [{"name": "a.cube", "rotation": 0}, {"name": "a.cube", "rotation": 180}]})");
    std::string const bad = make_folder("bad", "");
    std::string bad_en, bad_de;
    ASSERT_EQ(sorvane_vault::import_theme_from_folder(bad, bad_en, bad_de), nullptr);
    forget_theme_afterwards(0x7e570701);

    struct row {
        char const* name;
        language_id language;
        bool chosen;
        std::string folder;
        std::string alert;
        bool imported;
    };
    row const rows[] = {
        {"cancelled", language_id::en, false, "", "No folder selected.", false},
        {"cancelled, German", language_id::de, false, "", "Kein Ordner ausgewählt.", false},
        {"folder without theme.json", language_id::en, true, bad, bad_en, false},
        {"refused, German", language_id::de, true, bad, bad_de, false},
        {"imported", language_id::en, true, good, "Theme \"Odd} {name\" imported successfully!", true},
        {"imported again, German", language_id::de, true, good,
         "Der Import der Theme \"Odd} {name\" war erfolgreich! ", true},
    };
    ASSERT_TRUE(open());
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        host->language = r.language;
        dialogs->alerts.clear();
        dialogs->file_requests.clear();
        platform::file_answer answer;
        answer.chosen = r.chosen;
        if (r.chosen) answer.paths = {r.folder};
        dialogs->file_answers = {answer};
        auto const titles = menu_titles();
        uint32_t const current = effect->get_current_theme_uuid();

        click(view->getImportButton());

        ASSERT_EQ(dialogs->file_requests.size(), 1u);
        EXPECT_EQ(dialogs->file_requests[0].mode, platform::file_request::kind::choose_folder);
        EXPECT_EQ(dialogs->file_requests[0].title, "Select Folder with Theme");
        ASSERT_EQ(dialogs->alerts.size(), 1u);
        EXPECT_EQ(dialogs->alerts[0].text, r.alert);
        EXPECT_EQ(dialogs->alerts[0].title, effect->get_name());
        if (r.imported) {
            // Appended at the end, even when the theme is listed already.
            ASSERT_EQ(menu_titles().size(), titles.size() + 1);
            EXPECT_EQ(menu_titles().back(), "Odd} {name");
            EXPECT_EQ(effect->get_current_theme_uuid(), 0x7e570701u);
            EXPECT_TRUE(view->getWheelPad()->getMouseEnabled());
        } else {
            EXPECT_EQ(menu_titles(), titles);
            EXPECT_EQ(effect->get_current_theme_uuid(), current);
        }
    }
    // Two entries of the same uid: the first is selected, and the next list
    // refresh leaves one.
    int32_t first = -1, count = 0;
    for (int32_t i = 0; i < view->getThemeMenu()->getNbEntries(); ++i) {
        if (static_cast<uint32_t>(view->getThemeMenu()->getEntry(i)->getTag()) != 0x7e570701u) continue;
        if (first < 0) first = i;
        ++count;
    }
    EXPECT_EQ(count, 2);
    view->setGuiFromComponentTheme();
    EXPECT_EQ(view->getThemeMenu()->getCurrentIndex(), first);
    view->schedule_ui_event(sorvane_ui::eThemeListChanged);
    view->idle();
    auto const titles = menu_titles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Odd} {name"), 1);
}

// Help without a browser to open the manual: the address over the editor
// window, for the user to open by hand.
TEST_F(editor_view_test, help_without_a_browser_shows_the_address) {
    utils().set_url_opener("/nonexistent/opener");
    struct {
        language_id language;
        std::string text;
    } const rows[] = {
        {language_id::en, "The web browser could not be opened. Please open this address by hand:\n"},
        {language_id::de, "Der Webbrowser konnte nicht geöffnet werden. Bitte diese Adresse von Hand öffnen:\n"},
    };
    for (auto const& r : rows) {
        host->language = r.language;
        ASSERT_TRUE(open());
        dialogs->alerts.clear();
        click(view->getToolbar()->helpButton);
        ASSERT_EQ(dialogs->alerts.size(), 1u);
        EXPECT_EQ(dialogs->alerts[0].text, r.text + maker_web_site + "/products/tutorials.php?id=48");
        EXPECT_EQ(dialogs->alerts[0].title, "Sorvane");
        EXPECT_EQ(dialogs->alerts[0].parent, view->get_window()->get_handle());
        view->close();
    }
    utils().set_url_opener("");
}

// An opener that gives up only after open_url stopped waiting (xdg-open
// without a browser takes about 3 s): the click returns while it runs, the
// editor's idle shows the address when it fails, and it is collected. An
// editor closed before that shows nothing.
TEST_F(editor_view_test, help_shows_the_address_when_the_opener_fails_later) {
    temp_dir dir;
    std::string const pid_file = dir / "pid", gate = dir / "gate";
    auto const process_exists = [](pid_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; };
    // Bounded far above what a busy machine needs; idle runs meanwhile.
    auto const eventually = [&](auto done) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            effect->idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    struct {
        char const* label;
        int status;
        bool closed_first;
        bool alert;
    } const rows[] = {
        {"fails", 3, false, true},
        {"opens", 0, false, false},
        {"fails after the editor closed", 3, true, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.label);
        std::remove(pid_file.c_str());
        std::remove(gate.c_str());
        std::string const script = dir / "opener";
        // It waits for its gate only while the test's folder is there (a step
        // that fails before the gate is written leaves the test, which removes
        // the folder), and in any case gives up after ten minutes of waiting.
        std::ofstream(script, std::ios::trunc)
            << "#!/bin/sh\necho $$ > '" << pid_file << ".tmp' && mv '" << pid_file << ".tmp' '" << pid_file
            << "'\ni=0\nwhile [ ! -e '" << gate << "' ] && [ -d '" << dir.path() << "' ] && [ $i -lt 30000 ]; do\n"
            << "  sleep 0.02; i=$((i + 1))\ndone\nexit " << r.status << "\n";
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        utils().set_url_opener(script, 100);
        ASSERT_TRUE(open());
        dialogs->alerts.clear();
        click(view->getToolbar()->helpButton);
        ASSERT_TRUE(eventually([&] { return ::access(pid_file.c_str(), F_OK) == 0; }));
        pid_t const opener = std::atoi(read_text(pid_file).c_str());
        ASSERT_GT(opener, 0);
        // The click returned while the opener waits for its gate.
        EXPECT_TRUE(process_exists(opener));
        effect->idle();
        EXPECT_TRUE(dialogs->alerts.empty());

        if (r.closed_first) view->close();
        std::ofstream(gate) << "";
        EXPECT_TRUE(eventually([&] { return !process_exists(opener); })) << "the opener was not collected";
        if (r.alert) {
            ASSERT_TRUE(eventually([&] { return !dialogs->alerts.empty(); }));
            ASSERT_EQ(dialogs->alerts.size(), 1u);
            EXPECT_EQ(dialogs->alerts[0].text, std::string("The web browser could not be opened. Please open this "
                                                           "address by hand:\n") +
                                                   maker_web_site + "/products/tutorials.php?id=48");
            EXPECT_EQ(dialogs->alerts[0].parent, view->get_window()->get_handle());
        } else {
            for (int i = 0; i < 20; ++i) {
                effect->idle();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(dialogs->alerts.empty());
        }
        if (view->is_open()) view->close();
    }
    utils().set_url_opener("");
}

TEST_F(editor_view_test, close_turns_bypass_off_and_leaves_nothing_reachable) {
    ASSERT_TRUE(open());
    bypass()->set_value(true, true);
    view->close();
    EXPECT_FALSE(bypass()->get_value());
    // The host is told, so that its own bypass follows.
    auto const told = host->changed_inside();
    EXPECT_NE(std::find(told.begin(), told.end(), bypass()->get_uid()), told.end());
    EXPECT_FALSE(view->is_open());
    EXPECT_EQ(view->getFrame(), nullptr);
    EXPECT_EQ(view->getWheelPad(), nullptr);
    EXPECT_EQ(view->getThemeMenu(), nullptr);
    EXPECT_TRUE(view->getSliders().empty());
    EXPECT_EQ(VSTGUI::CVSTGUITimer::getTimeToNextFire(), -1);

    // Nothing that comes later finds a control (the sanitizer build would
    // see any touch of a freed one).
    continuous("Hue")->set_value(10, true);
    bypass()->set_value(true, true);
    std::thread([&] { continuous("Angle")->set_value(33, true); }).join();
    view->schedule_ui_event(sorvane_ui::eThemeChanged);
    view->schedule_ui_event(sorvane_ui::eThemeListChanged);
    image preview;
    view->set_preview_image(preview);
    view->showDownloadPercentage(50);
    EXPECT_TRUE(view->idle());

    // A second opening builds everything anew and applies what was raised
    // while closed.
    ASSERT_TRUE(open());
    ASSERT_NE(view->getWheelPad(), nullptr);
    EXPECT_FLOAT_EQ(view->getSliders()[0]->getValue(), 10);
    EXPECT_GT(view->getThemeMenu()->getNbEntries(), 0);
    view->idle();
    EXPECT_EQ(view->getThemeNameEdit()->getText(), effect->get_current_theme_name());
    view->close();
    EXPECT_FALSE(bypass()->get_value());
}

// A dialog of the editor is modal: while it is open, clicks on the pad and on
// the toolbar's close button, the wheel and the window manager's close do
// nothing, and no second dialog follows the first. The same input after the
// dialog acts.
TEST_F(editor_view_test, input_under_a_dialog_is_dropped) {
    add_theme(colour_theme(0x7e570901, "Wheel", wheel_png()));
    ASSERT_TRUE(open());
    view->setThemeInComponent(0x7e570901);
    view->setGuiFromComponentTheme();
    auto* native = windows->get_last_window();
    ASSERT_NE(native, nullptr);
    double const zoom = view->getFrame()->getZoom();
    auto press = [&](VSTGUI::CPoint at, platform::view_event::kind kind, double wheel = 0) {
        platform::view_event e;
        e.type = kind;
        e.x = static_cast<int>(std::lround(at.x * zoom));
        e.y = static_cast<int>(std::lround(at.y * zoom));
        e.button = 1;
        e.scroll_y = wheel;
        native->post_event(e);
    };
    auto click = [&](VSTGUI::CPoint at) {
        press(at, platform::view_event::kind::pointer_down);
        press(at, platform::view_event::kind::pointer_up);
    };
    VSTGUI::CPoint const pad = view->getWheelPad()->getFrameRect().getCenter() + VSTGUI::CPoint(-80, 0);
    VSTGUI::CPoint const close = view->getToolbar()->closeButton->getFrameRect().getCenter();
    VSTGUI::CPoint const import = view->getImportButton()->getFrameRect().getCenter();
    int acts = 0;
    auto user_acts = [&] {
        if (++acts > 2) return;  // a dialog opened by the input itself would come back here
        click(pad);
        press(pad, platform::view_event::kind::scroll, -3);
        click(import);
        click(close);
        native->request_close();
    };

    dialogs->during_dialog = user_acts;
    view->getImportButton()->setValue(1.0f);
    view->valueChanged(view->getImportButton());  // the folder chooser, then the notice that none was chosen
    dialogs->during_dialog = nullptr;
    EXPECT_EQ(acts, 2);
    EXPECT_EQ(dialogs->file_requests.size(), 1u);
    EXPECT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_FLOAT_EQ(continuous("Angle")->get_value(), 0);
    EXPECT_FLOAT_EQ(continuous("Strength")->get_value(), 0);
    EXPECT_TRUE(view->is_open());
    view->idle();
    EXPECT_TRUE(view->is_open());
    EXPECT_EQ(dialogs->file_requests.size(), 1u);

    // Without a dialog the same input reaches the editor.
    click(pad);
    view->idle();
    EXPECT_NEAR(continuous("Angle")->get_value(), 90, 1);
    click(close);
    view->idle();
    EXPECT_FALSE(view->is_open());
}

// A view released while open (its component goes) closes its frame: no
// control or timer is left to call it.
TEST_F(editor_view_test, view_released_while_open_takes_its_frame_along) {
    ASSERT_TRUE(open());
    ASSERT_NE(VSTGUI::CVSTGUITimer::getTimeToNextFire(), -1);
    view.reset();
    effect.reset();
    EXPECT_EQ(VSTGUI::CVSTGUITimer::getTimeToNextFire(), -1);
}

// The whole editor drawn offscreen with a preview image; the picture goes
// to $SORVANE_SNAPSHOT_DIR with the kit's other pictures.
TEST_F(editor_view_test, whole_editor_draws_offscreen) {
    ASSERT_TRUE(open());
    int const w = 480, h = 270;
    std::vector<uint8_t> pixels(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(std::size_t(y) * w + x) * 4];
            p[0] = 255;  // A, R, G, B
            p[1] = uint8_t(x * 255 / (w - 1));
            p[2] = uint8_t(y * 255 / (h - 1));
            p[3] = uint8_t(255 - x * 255 / (w - 1));
        }
    }
    image preview;
    preview.data = pixels.data();
    preview.width = w;
    preview.height = h;
    preview.row_bytes = std::size_t(w) * 4;
    preview.format = format_argb8;
    view->set_preview_image(preview);
    view->idle();
    view->getFrame()->invalid();
    view->getFrame()->getPlatformFrame()->redraw();

    auto* frame = view->getFrame();
    // The preview shows the image around the middle of its area; the panel
    // and the toolbar are drawn.
    VSTGUI::CColor const middle = frame_pixel(frame, 265, 264);
    EXPECT_GT(int(middle.green), 100);
    EXPECT_GT(int(middle.red) + int(middle.blue), 150);
    EXPECT_NE(frame_pixel(frame, 600, 300), VSTGUI::CColor(0, 0, 0, 0));
    EXPECT_NE(frame_pixel(frame, 700, 20), VSTGUI::CColor(0, 0, 0, 0));
}

}  // namespace
}  // namespace ov1::testing
