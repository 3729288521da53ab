// Controls: the reset-to-default click, the slider (handle geometry, touch
// mode, wheel steps and the wheel's edit), the XY pad's packed value, the
// text button's click sequences, the inline text field, the option menu
// with its popup, and the scroll view.
#include <gtest/gtest.h>

#include "tests/support/kit_testing.h"

namespace VSTGUI {
namespace {

using ov1::testing::kit_clock;
using ov1::testing::kit_spy;
using ov1::testing::offscreen_frame;

struct default_modifier_is_alt {
    default_modifier_is_alt() : saved(CControl::kDefaultValueModifier) { CControl::kDefaultValueModifier = kAlt; }
    ~default_modifier_is_alt() { CControl::kDefaultValueModifier = saved; }
    int32_t saved;
};

// A slider of 0..200 at (10, 0)-(310, 38) whose 20 × 10 handle runs from
// 10 to 290, 14 below the top.
CHorizontalSlider* slider(IControlListener* listener, SharedPointer<CBitmap> const& handle) {
    auto* s = new CHorizontalSlider(CRect(10, 0, 310, 38), listener, 7, 10, 290, handle, nullptr, CPoint(0, 0),
                                    CSlider::kLeft);
    s->setOffsetHandle(CPoint(0, 14));
    s->setSliderMode(CSliderMode::kTouchMode);
    s->setMin(0);
    s->setMax(200);
    s->setDefaultValue(100);
    s->setValue(100);
    return s;
}

TEST(kit_slider, handle_geometry_follows_the_normalised_value) {
    auto handle = makeOwned<CBitmap>(20.0, 10.0);
    SharedPointer<CHorizontalSlider> s = owned(slider(nullptr, handle));
    EXPECT_EQ(s->getHandleWidth(), 20);
    EXPECT_EQ(s->getHandleRange(), 280);
    struct row {
        float norm;
        CRect rect;
    };
    for (auto r : {row{0.f, {10, 14, 30, 24}}, row{0.5f, {150, 14, 170, 24}}, row{1.f, {290, 14, 310, 24}},
                   row{0.0049f, {11, 14, 31, 24}}, row{-0.5f, {10, 14, 30, 24}}, row{1.5f, {290, 14, 310, 24}}}) {
        EXPECT_EQ(s->calculateHandleRect(r.norm), r.rect) << r.norm;
    }
}

TEST(kit_slider, touch_mode_drags_the_handle_only_and_alt_click_resets_as_one_edit) {
    default_modifier_is_alt alt;
    kit_spy spy;
    auto frame = offscreen_frame(400, 100);
    auto handle = makeOwned<CBitmap>(20.0, 10.0);
    auto* s = slider(&spy, handle);
    frame->addView(s);

    // Beside the handle: nothing.
    frame->platformOnMouseDown(CPoint(50, 20), kLButton);
    frame->platformOnMouseMoved(CPoint(60, 20), kLButton);
    frame->platformOnMouseUp(CPoint(60, 20), kLButton);
    EXPECT_EQ(spy.joined(), "");
    EXPECT_EQ(s->getValue(), 100);

    // On the handle (150..170): the handle follows the pointer.
    frame->platformOnMouseDown(CPoint(155, 20), kLButton);
    frame->platformOnMouseMoved(CPoint(225, 20), kLButton);  // +70 of 280: +50 of 200
    frame->platformOnMouseUp(CPoint(225, 20), kLButton);
    EXPECT_EQ(spy.joined(), "b v150 e");
    spy.log.clear();

    // The right button (a Control-click among them) is left to whoever
    // builds on the slider.
    CPoint on_handle(225, 20);
    EXPECT_EQ(s->onMouseDown(on_handle, kRButton), kMouseEventNotHandled);
    EXPECT_EQ(s->onMouseDown(on_handle, kRButton | kControl), kMouseEventNotHandled);
    EXPECT_EQ(spy.joined(), "");
    EXPECT_EQ(s->getValue(), 150);

    // Option-click: the default value, as one edit.
    frame->platformOnMouseDown(CPoint(20, 20), kLButton | kAlt);
    frame->platformOnMouseUp(CPoint(20, 20), kLButton | kAlt);
    EXPECT_EQ(spy.joined(), "b v100 e");
    frame->close();
}

TEST(kit_slider, wheel_steps_along_its_axis_as_one_edit_that_ends_when_the_wheel_rests) {
    kit_clock clock;
    kit_spy spy;
    auto handle = makeOwned<CBitmap>(20.0, 10.0);
    auto frame = offscreen_frame(400, 100);
    auto* s = slider(&spy, handle);
    frame->addView(s);
    struct row {
        CMouseWheelAxis axis;
        float distance;
        int32_t buttons;
        float value;
        bool used;
    };
    for (auto r : {row{kMouseWheelAxisX, 1, 0, 120, true}, row{kMouseWheelAxisX, 1, kShift, 102, true},
                   row{kMouseWheelAxisX, -2, 0, 60, true}, row{kMouseWheelAxisY, 1, 0, 100, false},
                   row{kMouseWheelAxisX, 8, 0, 200, true}}) {
        s->setValue(100);
        EXPECT_EQ(frame->platformOnMouseWheel(CPoint(100, 20), r.axis, r.distance, r.buttons), r.used);
        EXPECT_NEAR(s->getValue(), r.value, 1e-3) << r.distance << " " << r.buttons;
    }
    // One edit for the whole run, ended 500 ms after the last step.
    clock.advance(300);
    frame->platformOnMouseWheel(CPoint(100, 20), kMouseWheelAxisX, -1, 0);
    EXPECT_EQ(spy.log.front(), "b");
    EXPECT_EQ(std::count(spy.log.begin(), spy.log.end(), "b"), 1);
    clock.advance(499);
    EXPECT_TRUE(s->isEditing());
    clock.advance(1);
    EXPECT_FALSE(s->isEditing());
    EXPECT_EQ(spy.log.back(), "e");
    frame->platformOnMouseWheel(CPoint(100, 20), kMouseWheelAxisX, 1, 0);
    EXPECT_EQ(std::count(spy.log.begin(), spy.log.end(), "b"), 2);
    frame->close();  // a removed slider ends its wheel edit
    EXPECT_EQ(std::count(spy.log.begin(), spy.log.end(), "e"), 2);
}

TEST(kit_xypad, value_packs_a_point_on_a_thousandth_grid) {
    struct row {
        float x, y, value;
    };
    for (auto r : {row{0.5f, 0.5f, 0.50005f}, row{0.f, 0.f, 0.f}, row{1.f, 1.f, 1.0001f}, row{0.4f, 0.1f, 0.40001f},
                   row{0.25f, 0.75f, 0.250075f}, row{0.8f, 0.6f, 0.80006f}, row{0.1234f, 0.9996f, 0.1231f}}) {
        EXPECT_NEAR(CXYPad::calculateValue(r.x, r.y), r.value, 1e-6) << r.x << "," << r.y;
        float x, y;
        CXYPad::calculateXY(CXYPad::calculateValue(r.x, r.y), x, y);
        EXPECT_NEAR(x, std::floor(r.x * 1000 + 0.5f) / 1000, 1e-6);
        EXPECT_NEAR(y, std::floor(r.y * 1000 + 0.5f) / 1000, 1e-6);
    }
}

TEST(kit_xypad, dragging_maps_the_pointer_inside_half_a_handle_from_the_edges) {
    kit_spy spy;
    auto frame = offscreen_frame(300, 300);
    auto* pad = new CXYPad(CRect(100, 100, 212, 212));
    pad->setListener(&spy);
    pad->setRoundRectRadius(12);  // the handle's diameter
    frame->addView(pad);
    struct row {
        CPoint at;
        float x, y;
    };
    for (auto r : {row{{106, 106}, 0, 0}, row{{206, 206}, 1, 1}, row{{156, 131}, 0.5f, 0.25f},
                   row{{0, 300}, 0, 1}}) {
        frame->platformOnMouseDown(CPoint(156, 156), kLButton);
        frame->platformOnMouseMoved(r.at, kLButton);
        frame->platformOnMouseUp(r.at, kLButton);
        float x, y;
        CXYPad::calculateXY(pad->getValue(), x, y);
        EXPECT_NEAR(x, r.x, 1e-3) << r.at.x << "," << r.at.y;
        EXPECT_NEAR(y, r.y, 1e-3) << r.at.x << "," << r.at.y;
    }
    EXPECT_EQ(spy.log.front(), "b");
    EXPECT_EQ(spy.log.back(), "e");
    frame->close();
}

TEST(kit_button, clicks_report_as_edits_by_style) {
    struct row {
        CTextButton::Style style;
        CPoint release;
        char const* log;
        float value;
    };
    for (auto r : {row{CTextButton::kKickStyle, {10, 10}, "b v1 v0 e", 0},
                   row{CTextButton::kOnOffStyle, {10, 10}, "b v1 e", 1},
                   row{CTextButton::kKickStyle, {90, 90}, "b e", 0}}) {  // released outside
        kit_spy spy;
        auto frame = offscreen_frame(100, 100);
        auto* b = new CTextButton(CRect(0, 0, 23, 22), &spy, 1, "x", r.style);
        frame->addView(b);
        frame->platformOnMouseDown(CPoint(10, 10), kLButton);
        EXPECT_EQ(b->getValue(), 1);  // pressed inside: the opposite value
        frame->platformOnMouseMoved(r.release, kLButton);
        frame->platformOnMouseUp(r.release, kLButton);
        EXPECT_EQ(spy.joined(), r.log);
        EXPECT_EQ(b->getValue(), r.value);
        // The right and middle buttons do nothing.
        frame->platformOnMouseDown(CPoint(10, 10), kRButton);
        frame->platformOnMouseDown(CPoint(10, 10), kMButton);
        EXPECT_EQ(spy.joined(), r.log);
        frame->close();
    }
}

TEST(kit_text_edit, typing_edits_at_the_caret_and_enter_commits_escape_cancels) {
    kit_spy spy;
    auto frame = offscreen_frame(300, 100);
    auto* edit = new CTextEdit(CRect(0, 0, 200, 20), &spy, 3, "Preset:");
    edit->setFontColor(CColor(100, 100, 100, 255));
    frame->addView(edit);
    auto key = [&](int32_t character, unsigned char virt = 0) {
        VstKeyCode k;
        k.character = character;
        k.virt = virt;
        return frame->platformOnKeyDown(k);
    };
    EXPECT_FALSE(key('x'));  // no focus yet

    frame->platformOnMouseDown(CPoint(190, 10), kLButton);  // the focus: all selected
    EXPECT_TRUE(edit->isEditingText());
    EXPECT_EQ(frame->getFocusView(), edit);
    EXPECT_EQ(edit->getCaretPosition(), 7u);
    key(0, VKEY_END);  // no selection left
    key(0, VKEY_BACK);
    key(0, VKEY_LEFT);
    key(0xfc);  // ü, two bytes
    key(0, VKEY_HOME);
    key(0, VKEY_DELETE);
    EXPECT_EQ(edit->getEditText(), "reseüt");
    EXPECT_EQ(edit->getText(), "Preset:");  // nothing committed yet
    frame->idle();                          // drawing the caret
    EXPECT_TRUE(key(0, VKEY_RETURN));
    EXPECT_EQ(edit->getText(), "reseüt");
    EXPECT_FALSE(edit->isEditingText());
    EXPECT_EQ(frame->getFocusView(), nullptr);
    EXPECT_EQ(spy.joined(), "b v0 e");

    // Escape keeps the old text and tells nobody. A click in the field
    // being edited puts the caret where it points.
    frame->platformOnMouseDown(CPoint(5, 10), kLButton);
    frame->platformOnMouseDown(CPoint(5, 10), kLButton);
    EXPECT_EQ(edit->getCaretPosition(), 0u);
    key('Z');
    key(0, VKEY_ESCAPE);
    EXPECT_EQ(edit->getText(), "reseüt");
    EXPECT_EQ(spy.joined(), "b v0 e");

    // A click elsewhere takes the focus and commits.
    frame->platformOnMouseDown(CPoint(5, 10), kLButton);
    frame->platformOnMouseDown(CPoint(5, 10), kLButton);
    key('Z');
    frame->platformOnMouseDown(CPoint(250, 50), kLButton);
    EXPECT_EQ(edit->getText(), "Zreseüt");
    EXPECT_EQ(spy.joined(), "b v0 e b v0 e");
    frame->close();
}

// The field's whole text is selected when a click gives it the focus and on
// Ctrl+A; typing then replaces it. A selection goes with Backspace or Delete
// and collapses with the arrows.
TEST(kit_text_edit, focus_click_and_ctrl_a_select_all_and_typing_replaces_it) {
    struct key_press {
        int32_t character;
        unsigned char virt;
        unsigned char modifier;
    };
    constexpr unsigned char ctrl = MODIFIER_CONTROL;
    struct {
        char const* label;
        int clicks;  // at the field's left edge
        std::vector<key_press> keys;
        std::string text;
        std::size_t caret;
    } const cases[] = {
        {"click_types_over", 1, {{'W', 0, 0}, {'a', 0, 0}}, "Wa", 2},
        {"second_click_places_the_caret", 2, {{'W', 0, 0}}, "WPreset:", 1},
        {"ctrl_a_types_over", 2, {{'a', 0, ctrl}, {'W', 0, 0}}, "W", 1},
        {"ctrl_shift_a", 2, {{'A', 0, ctrl | MODIFIER_SHIFT}, {'W', 0, 0}}, "W", 1},
        {"backspace_removes_the_selection", 1, {{0, VKEY_BACK, 0}}, "", 0},
        {"delete_removes_the_selection", 1, {{0, VKEY_DELETE, 0}}, "", 0},
        {"left_collapses_to_the_start", 1, {{0, VKEY_LEFT, 0}, {'W', 0, 0}}, "WPreset:", 1},
        {"right_collapses_to_the_end", 1, {{0, VKEY_RIGHT, 0}, {'W', 0, 0}}, "Preset:W", 8},
    };
    for (auto const& c : cases) {
        auto frame = offscreen_frame(300, 100);
        auto* edit = new CTextEdit(CRect(0, 0, 200, 20), nullptr, 3, "Preset:");
        frame->addView(edit);
        for (int i = 0; i < c.clicks; ++i) frame->platformOnMouseDown(CPoint(1, 10), kLButton);
        if (c.clicks == 1) {
            EXPECT_EQ(edit->getSelectionStart(), 0u) << c.label;
            EXPECT_EQ(edit->getSelectionEnd(), 7u) << c.label;
        }
        for (auto const& k : c.keys) {
            VstKeyCode code;
            code.character = k.character;
            code.virt = k.virt;
            code.modifier = k.modifier;
            EXPECT_TRUE(frame->platformOnKeyDown(code)) << c.label;
        }
        frame->idle();  // drawn with its selection
        EXPECT_EQ(edit->getEditText(), c.text) << c.label;
        EXPECT_EQ(edit->getCaretPosition(), c.caret) << c.label;
        EXPECT_EQ(edit->getSelectionStart(), edit->getSelectionEnd()) << c.label;
        frame->close();
    }
}

COptionMenu* menu(IControlListener* listener) {
    auto* m = new COptionMenu(CRect(10, 10, 110, 30), listener, 5);
    m->addEntry("Preset:");
    m->addSeparator();
    m->addEntry(new CMenuItem("Warm", 11));
    m->addEntry(new CMenuItem("Cold", 12));
    m->addEntry("Off", -1, CMenuItem::kDisabled);
    m->setCurrent(0);
    return m;
}

TEST(kit_option_menu, indices_count_separators_only_when_asked) {
    SharedPointer<COptionMenu> m = owned(menu(nullptr));
    EXPECT_EQ(m->getNbEntries(), 5);
    EXPECT_TRUE(m->setCurrent(3));
    EXPECT_EQ(m->getCurrentIndex(true), 3);
    EXPECT_EQ(m->getCurrentIndex(), 2);
    EXPECT_EQ(m->getCurrent()->getTitle(), "Cold");
    EXPECT_EQ(m->getValue(), 3);
    EXPECT_TRUE(m->setCurrent(1, false));  // second entry that is no separator
    EXPECT_EQ(m->getCurrent()->getTag(), 11);
    EXPECT_FALSE(m->setCurrent(9));
    EXPECT_EQ(m->getCurrent()->getTag(), 11);
    m->removeAllEntry();
    EXPECT_EQ(m->getCurrent(), nullptr);
    EXPECT_EQ(m->getCurrentIndex(), -1);
}

// Listeners hear that the popup is about to open, before its entries are
// taken: one may fill an empty menu, and one that went hears nothing.
TEST(kit_option_menu, listeners_may_change_the_entries_before_the_popup) {
    struct filler : IOptionMenuListener {
        void onOptionMenuPrePopup(COptionMenu* m) override {
            ++calls;
            if (m->getNbEntries() == 0) m->addEntry("Listed when opened");
        }
        int calls = 0;
    } first, gone;
    auto frame = offscreen_frame(300, 300);
    auto* m = new COptionMenu(CRect(10, 10, 110, 30), nullptr, 5);
    frame->addView(m);
    m->registerOptionMenuListener(&first);
    m->registerOptionMenuListener(&gone);
    m->registerOptionMenuListener(&first);  // once is enough
    m->unregisterOptionMenuListener(&gone);
    frame->platformOnMouseDown(CPoint(50, 20), kLButton);
    frame->platformOnMouseUp(CPoint(50, 20), kLButton);
    ASSERT_NE(frame->getPopup(), nullptr);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(gone.calls, 0);
    EXPECT_EQ(m->getEntry(0)->getTitle(), "Listed when opened");
    m->popupClosed(-1);
    m->unregisterOptionMenuListener(&first);
    frame->close();
}

TEST(kit_option_menu, popup_chooses_by_mouse_and_by_keys) {
    kit_spy spy;
    auto frame = offscreen_frame(300, 300);
    auto* m = menu(&spy);
    frame->addView(m);

    // A click opens the popup below the menu; a click on an entry chooses
    // it, as one edit.
    GenericOptionMenuTheme theme;
    theme.backgroundColor = CColor(47, 47, 47, 255);
    theme.selectedBackgroundColor = CColor(200, 200, 200, 255);
    frame->getPlatformFrame()->setupGenericOptionMenu(true, &theme);
    frame->platformOnMouseDown(CPoint(50, 20), kLButton);
    frame->platformOnMouseUp(CPoint(50, 20), kLButton);
    ASSERT_NE(frame->getPopup(), nullptr);
    EXPECT_TRUE(m->isPopupOpen());
    COptionMenuPopup* popup = frame->getPopup();
    EXPECT_EQ(popup->getRect().top, 30);
    frame->idle();
    // Drawn in the theme's colours, the current entry highlighted.
    CRect current = popup->entryRect(0), other = popup->entryRect(2);
    EXPECT_EQ(ov1::testing::frame_pixel(frame, int(current.right) - 2, int(current.top) + 1), theme.selectedBackgroundColor);
    EXPECT_EQ(ov1::testing::frame_pixel(frame, int(other.right) - 2, int(other.top) + 1), theme.backgroundColor);
    CPoint cold = popup->entryRect(3).getCenter();
    frame->platformOnMouseMoved(cold, 0);
    frame->platformOnMouseDown(cold, kLButton);
    frame->platformOnMouseUp(cold, kLButton);
    EXPECT_EQ(frame->getPopup(), nullptr);
    EXPECT_EQ(m->getCurrentIndex(true), 3);
    EXPECT_EQ(spy.joined(), "b v3 e");

    // Separators and disabled entries are not chosen; a click outside
    // closes without a choice.
    frame->platformOnMouseDown(CPoint(50, 20), kLButton);
    popup = frame->getPopup();
    ASSERT_NE(popup, nullptr);
    for (int i : {1, 4}) {
        CPoint at = popup->entryRect(i).getCenter();
        frame->platformOnMouseDown(at, kLButton);
        frame->platformOnMouseUp(at, kLButton);
    }
    EXPECT_NE(frame->getPopup(), nullptr);
    frame->platformOnMouseDown(CPoint(250, 250), kLButton);
    EXPECT_EQ(frame->getPopup(), nullptr);
    EXPECT_EQ(spy.joined(), "b v3 e");

    // Keys: the highlight starts on the current entry and skips
    // separators; Escape chooses nothing, Return the highlighted entry.
    frame->platformOnMouseDown(CPoint(50, 20), kLButton);
    VstKeyCode up{0, VKEY_UP, 0}, down{0, VKEY_DOWN, 0}, enter{0, VKEY_RETURN, 0}, escape{0, VKEY_ESCAPE, 0};
    frame->platformOnKeyDown(up);
    EXPECT_EQ(frame->getPopup()->getHighlighted(), 2);
    frame->platformOnKeyDown(up);
    EXPECT_EQ(frame->getPopup()->getHighlighted(), 0);
    frame->platformOnKeyDown(escape);
    EXPECT_EQ(spy.joined(), "b v3 e");
    frame->platformOnMouseDown(CPoint(50, 20), kLButton);
    frame->platformOnKeyDown(up);
    frame->platformOnKeyDown(down);
    frame->platformOnKeyDown(down);  // stays on the last enabled entry
    frame->platformOnKeyDown(enter);
    EXPECT_EQ(spy.joined(), "b v3 e b v3 e");
    frame->close();
}

// A menu at (10, 10)-(110, 30) of `count` entries "Preset <i>" with tag i.
COptionMenu* preset_menu(IControlListener* listener, int count) {
    auto* m = new COptionMenu(CRect(10, 10, 110, 30), listener, 5);
    for (int i = 0; i < count; ++i) m->addEntry(new CMenuItem("Preset " + std::to_string(i), i));
    return m;
}

// A list taller than the screen (the frame, offscreen) scrolls: the popup is
// never taller than the screen, and every entry can be reached by the wheel
// and by the keys, the highlighted entry kept in view.
TEST(kit_option_menu, long_lists_scroll_within_the_screen) {
    kit_spy spy;
    auto frame = offscreen_frame(300, 1000);
    auto* m = preset_menu(&spy, 300);
    m->setCurrent(0);
    frame->addView(m);
    GenericOptionMenuTheme theme;
    frame->getPlatformFrame()->setupGenericOptionMenu(true, &theme);
    auto open = [&] {
        frame->platformOnMouseDown(CPoint(50, 20), kLButton);
        frame->platformOnMouseUp(CPoint(50, 20), kLButton);
        return frame->getPopup();
    };
    auto in_view = [&](int32_t i) {
        COptionMenuPopup* p = frame->getPopup();
        CRect r = p->entryRect(i);
        return r.top >= p->getRect().top && r.bottom <= p->getRect().bottom;
    };

    COptionMenuPopup* popup = open();
    ASSERT_NE(popup, nullptr);
    EXPECT_GE(popup->getRect().top, 0);
    EXPECT_LE(popup->getRect().bottom, 1000);
    EXPECT_GT(popup->getContentHeight(), 1000);
    CPoint const inside = popup->getRect().getCenter();
    for (int i = 0; i < 300 && !in_view(250); ++i) frame->platformOnMouseWheel(inside, kMouseWheelAxisY, -1, 0);
    ASSERT_TRUE(in_view(250));
    CPoint const at = popup->entryRect(250).getCenter();
    frame->platformOnMouseMoved(at, 0);
    frame->platformOnMouseDown(at, kLButton);
    frame->platformOnMouseUp(at, kLButton);
    EXPECT_EQ(frame->getPopup(), nullptr);
    EXPECT_EQ(m->getCurrentIndex(true), 250);

    // Keys from the first entry: each key that moves the highlight keeps it
    // in view.
    VstKeyCode const up{0, VKEY_UP, 0}, down{0, VKEY_DOWN, 0}, page_down{0, VKEY_PAGEDOWN, 0},
        page_up{0, VKEY_PAGEUP, 0}, home{0, VKEY_HOME, 0}, end{0, VKEY_END, 0}, enter{0, VKEY_RETURN, 0};
    struct row {
        char const* what;
        VstKeyCode first;  // pressed once
        VstKeyCode towards;  // pressed while the highlight is short of 250
        VstKeyCode back;  // pressed while it is beyond 250
    };
    for (row const& r : {row{"arrows", down, down, up}, row{"end, then up", end, down, up},
                         row{"pages, then arrows", page_down, page_down, up}, row{"pages up from the end", end, down, page_up}}) {
        SCOPED_TRACE(r.what);
        m->setCurrent(0);
        ASSERT_NE(open(), nullptr);
        VstKeyCode k = home;
        frame->platformOnKeyDown(k);
        EXPECT_EQ(frame->getPopup()->getHighlighted(), 0);
        k = r.first;
        frame->platformOnKeyDown(k);
        for (int i = 0; i < 600 && frame->getPopup()->getHighlighted() != 250; ++i) {
            k = frame->getPopup()->getHighlighted() < 250 ? r.towards : r.back;
            frame->platformOnKeyDown(k);
            ASSERT_TRUE(in_view(frame->getPopup()->getHighlighted())) << frame->getPopup()->getHighlighted();
        }
        k = enter;
        frame->platformOnKeyDown(k);
        EXPECT_EQ(m->getCurrentIndex(true), 250);
    }
    // A page is more than one entry.
    m->setCurrent(0);
    ASSERT_NE(open(), nullptr);
    VstKeyCode k = page_down;
    frame->platformOnKeyDown(k);
    EXPECT_GT(frame->getPopup()->getHighlighted(), 10);
    frame->closePopup(-1);
    frame->close();
}

// 50 000 entries: the popup opens within the screen, draws its visible
// entries and picks the last one.
TEST(kit_option_menu, a_huge_list_opens_draws_and_picks) {
    kit_spy spy;
    auto frame = offscreen_frame(300, 1000);
    auto* m = preset_menu(&spy, 50000);
    frame->addView(m);
    GenericOptionMenuTheme theme;
    theme.backgroundColor = CColor(47, 47, 47, 255);
    theme.selectedBackgroundColor = CColor(200, 200, 200, 255);
    frame->getPlatformFrame()->setupGenericOptionMenu(true, &theme);
    frame->platformOnMouseDown(CPoint(50, 20), kLButton);
    COptionMenuPopup* popup = frame->getPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_LE(popup->getRect().getHeight(), 1000);
    VstKeyCode end{0, VKEY_END, 0};
    frame->platformOnKeyDown(end);
    frame->idle();
    CRect const last = popup->entryRect(49999), before = popup->entryRect(49998);
    EXPECT_LE(last.bottom, popup->getRect().bottom);
    EXPECT_EQ(ov1::testing::frame_pixel(frame, int(last.right) - 2, int(last.top) + 1), theme.selectedBackgroundColor);
    EXPECT_EQ(ov1::testing::frame_pixel(frame, int(before.right) - 2, int(before.top) + 1), theme.backgroundColor);
    VstKeyCode enter{0, VKEY_RETURN, 0};
    frame->platformOnKeyDown(enter);
    EXPECT_EQ(m->getCurrentIndex(true), 49999);
    EXPECT_EQ(spy.joined(), "b v49999 e");
    frame->close();
}

TEST(kit_scroll_view, bars_show_when_needed_and_their_values_place_the_content) {
    auto frame = offscreen_frame(300, 300);
    auto* sv = new CScrollView(CRect(0, 0, 200, 100), CRect(0, 0, 200, 100),
                               CScrollView::kHorizontalScrollbar | CScrollView::kVerticalScrollbar |
                                   CScrollView::kAutoHideScrollbars,
                               12);
    auto* content = new CView(CRect(0, 0, 150, 80));
    sv->addView(content);
    frame->addView(sv);
    EXPECT_EQ(sv->getContent(), content);
    EXPECT_EQ(content->getParentView()->getParentView(), sv);
    EXPECT_FALSE(sv->getHorizontalScrollbar()->isVisible());
    EXPECT_FALSE(sv->getVerticalScrollbar()->isVisible());

    // Wider than the view: the horizontal bar shows and takes 12 units of
    // height, which makes the vertical one needed too.
    content->setViewSize(CRect(0, 0, 400, 95));
    EXPECT_TRUE(sv->getHorizontalScrollbar()->isVisible());
    EXPECT_TRUE(sv->getVerticalScrollbar()->isVisible());
    EXPECT_EQ(sv->getVisibleSize(), CRect(0, 0, 188, 88));
    auto* h = sv->getHorizontalScrollbar();
    h->setValue(0.5f);
    sv->valueChanged(h);
    EXPECT_EQ(content->getViewSize().left, -(400 - 188) * 0.5);
    EXPECT_EQ(content->getWidth(), 400);

    // The wheel scrolls by the bar's step.
    auto* v = sv->getVerticalScrollbar();
    v->setWheelInc(0.25f);
    EXPECT_TRUE(frame->platformOnMouseWheel(CPoint(50, 50), kMouseWheelAxisY, -1, 0));
    EXPECT_FLOAT_EQ(v->getValue(), 0.25f);
    EXPECT_EQ(content->getViewSize().top, -(95 - 88) * 0.25);
    frame->idle();
    frame->close();
}

}  // namespace
}  // namespace VSTGUI
