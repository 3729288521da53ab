// Native view events mapped to the kit: buttons and modifiers (Control-click
// as right button), units at a zoom, wheel axes and directions, keys as
// VstKeyCode, keyboard hooks before the focus view, and timers and drawing
// run from the window's pump.
#include <gtest/gtest.h>

#include "platform/system/headless_window.h"
#include "platform/toolkit/platform_frame.h"
#include "tests/support/kit_testing.h"

namespace VSTGUI {
namespace {

using ov1::platform::view_event;
using ov1::testing::offscreen_frame;

// Records the last mouse and key input.
struct recorder : CView {
    // Wanting focus lets the frame make it the focus view that receives keys.
    recorder() : CView(CRect(0, 0, 200, 100)) { setWantsFocus(true); }
    // Each mouse handler keeps the last position and button state it got, so a test reads what the
    // latest event delivered. downs, ups and keys count the calls.
    CMouseEventResult onMouseDown(CPoint& p, CButtonState const& b) override {
        where = p;
        buttons = b;
        ++downs;
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseMoved(CPoint& p, CButtonState const& b) override {
        where = p;
        buttons = b;
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseUp(CPoint& p, CButtonState const& b) override {
        where = p;
        buttons = b;
        ++ups;
        return kMouseEventHandled;
    }
    bool onWheel(CPoint const&, CMouseWheelAxis const& a, float const& d, CButtonState const& b) override {
        // Wheel events are appended, not overwritten, so their order, axis and delta can all be
        // checked.
        wheel.push_back({a, d});
        buttons = b;
        return true;
    }
    int32_t onKeyDown(VstKeyCode& k) override {
        key = k;
        ++keys;
        // Returning 1 reports the key as handled.
        return 1;
    }
    CPoint where;
    CButtonState buttons;
    std::vector<std::pair<CMouseWheelAxis, float>> wheel;
    VstKeyCode key;
    int downs = 0, ups = 0, keys = 0;
};

view_event pointer(view_event::kind type, int x, int y, int button, unsigned modifiers = 0) {
    view_event e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    e.modifiers = modifiers;
    return e;
}

TEST(kit_events, buttons_and_modifiers_map_with_control_click_as_right_button) {
    using namespace ov1::platform;
    auto frame = offscreen_frame(200, 100, 2);  // zoom 2: pixels are half units
    auto* r = new recorder;
    frame->addView(r);
    struct row {
        int button;
        unsigned modifiers;
        int32_t expected;
    };
    // Rows give the native button number, its modifier bits and the expected kit state. Control
    // with button 1 turns into kRButton while keeping kControl.
    for (auto c : {row{1, 0, kLButton}, row{2, 0, kMButton}, row{3, 0, kRButton},
                   row{1, modifier_control, kRButton | kControl}, row{1, modifier_shift, kLButton | kShift},
                   row{1, modifier_alt, kLButton | kAlt}, row{1, modifier_super, kLButton | kApple},
                   row{3, modifier_alt | modifier_shift, kRButton | kAlt | kShift}}) {
        frame->getPlatformFrame()->handleEvent(pointer(view_event::kind::pointer_down, 40, 60, c.button, c.modifiers));
        // The double-click bit is left out of the compare. Pixel 40,60 at zoom 2 must reach the
        // view as 20,30.
        EXPECT_EQ(int32_t(r->buttons) & ~kDoubleClick, c.expected) << c.button << "/" << c.modifiers;
        EXPECT_EQ(r->where, CPoint(20, 30));
        // A drag of a Control-click stays a right-button drag; its release
        // is the right button's.
        frame->getPlatformFrame()->handleEvent(
            pointer(view_event::kind::pointer_move, 50, 60, 0,
                    c.modifiers | (c.button == 1 ? modifier_button_left : c.button == 2 ? modifier_button_middle
                                                                                          : modifier_button_right)));
        // Only the button bits are compared: the held button during the move and the release must
        // match the press, so a Control-click stays a right-button drag.
        EXPECT_EQ(int32_t(r->buttons) & (kLButton | kMButton | kRButton),
                  c.expected & (kLButton | kMButton | kRButton));
        frame->getPlatformFrame()->handleEvent(pointer(view_event::kind::pointer_up, 50, 60, c.button, c.modifiers));
        EXPECT_EQ(int32_t(r->buttons) & (kLButton | kMButton | kRButton),
                  c.expected & (kLButton | kMButton | kRButton));
    }
    // One press and one release for each of the 8 rows.
    EXPECT_EQ(r->downs, 8);
    EXPECT_EQ(r->ups, 8);
    frame->close();
}

TEST(kit_events, wheel_keeps_its_axis_and_counts_up_and_right_as_positive) {
    auto frame = offscreen_frame(200, 100);
    auto* r = new recorder;
    frame->addView(r);
    // Shift is held, yet the first event must stay on the Y axis and Shift must reach onWheel as
    // kShift.
    view_event e = pointer(view_event::kind::scroll, 10, 10, 0, ov1::platform::modifier_shift);
    e.scroll_y = 1;  // one step down
    frame->getPlatformFrame()->handleEvent(e);
    e.scroll_y = 0;
    e.scroll_x = -1;  // one step left
    frame->getPlatformFrame()->handleEvent(e);
    ASSERT_EQ(r->wheel.size(), 2u);
    EXPECT_EQ(r->wheel[0].first, kMouseWheelAxisY);
    // Native scroll_y 1 (down) becomes -1 because the kit counts up as positive. Native scroll_x
    // -1 (left) stays -1 because right is positive, so only the Y axis changes sign.
    EXPECT_EQ(r->wheel[0].second, -1.f);
    EXPECT_EQ(r->wheel[1].first, kMouseWheelAxisX);
    EXPECT_EQ(r->wheel[1].second, -1.f);
    EXPECT_EQ(int32_t(r->buttons), kShift);
    frame->close();
}

TEST(kit_events, keys_map_to_key_codes) {
    using namespace ov1::platform;
    struct row {
        uint32_t keysym;
        char const* text;
        unsigned modifiers;
        int32_t character;
        unsigned char virt;
        unsigned char modifier;
    };
    // Each row gives the native key, its text and modifiers, then the expected character, virtual
    // key and kit modifier. Keys with a virtual code carry character 0, except space, which keeps
    // both. Multibyte text yields its code point. Two different native keys with text "+" both
    // give '+'. A key with neither text nor virtual code still reports its modifier.
    for (auto c : {row{0xff0d, "\r", 0, 0, VKEY_RETURN, 0}, row{0xff1b, "", 0, 0, VKEY_ESCAPE, 0},
                   row{0xff08, "", 0, 0, VKEY_BACK, 0}, row{0xffff, "", 0, 0, VKEY_DELETE, 0},
                   row{0xff51, "", modifier_shift, 0, VKEY_LEFT, MODIFIER_SHIFT},
                   row{0x61, "a", 0, 'a', 0, 0}, row{0x41, "A", modifier_shift, 'A', 0, MODIFIER_SHIFT},
                   row{0x2b, "+", modifier_control, '+', 0, MODIFIER_CONTROL},
                   row{0x30, "0", modifier_control | modifier_alt, '0', 0, MODIFIER_CONTROL | MODIFIER_ALTERNATE},
                   row{0xffab, "+", 0, '+', 0, 0}, row{0xfc, "\xc3\xbc", 0, 0xfc, 0, 0},
                   row{0x10020ac, "\xe2\x82\xac", 0, 0x20ac, 0, 0}, row{0x20, " ", 0, ' ', VKEY_SPACE, 0},
                   row{0xffe1, "", modifier_shift, 0, 0, MODIFIER_SHIFT}}) {
        // keyCodeOf is called directly, without a frame, so the mapping is checked apart from
        // event delivery.
        VstKeyCode k = detail::event_mapper::keyCodeOf(c.keysym, c.text, c.modifiers);
        EXPECT_EQ(k.character, c.character) << std::hex << c.keysym;
        EXPECT_EQ(k.virt, c.virt) << std::hex << c.keysym;
        EXPECT_EQ(k.modifier, c.modifier) << std::hex << c.keysym;
    }
}

TEST(kit_events, keyboard_hooks_see_keys_before_the_focus_view) {
    struct hook : IKeyboardHook {
        int32_t onKeyDown(VstKeyCode const& k, CFrame*) override {
            ++seen;
            // The hook consumes '+' by returning 1 and passes every other key on with -1.
            return k.character == '+' ? 1 : -1;
        }
        int32_t onKeyUp(VstKeyCode const&, CFrame*) override { return -1; }
        int seen = 0;
    } h;
    auto frame = offscreen_frame(200, 100);
    auto* r = new recorder;
    frame->addView(r);
    frame->setFocusView(r);
    frame->registerKeyboardHook(&h);
    view_event e;
    e.type = view_event::kind::key_down;
    e.key = 0x2b;
    e.text = "+";
    frame->getPlatformFrame()->handleEvent(e);
    e.key = 0x61;
    e.text = "a";
    frame->getPlatformFrame()->handleEvent(e);
    EXPECT_EQ(h.seen, 2);
    // The hook sees both keys, but the consumed '+' never reaches the focus view, so only 'a'
    // arrives.
    EXPECT_EQ(r->keys, 1);
    EXPECT_EQ(r->key.character, 'a');
    frame->unregisterKeyboardHook(&h);
    // Once unregistered, the hook no longer sees 'a', which goes straight to the focus view.
    frame->getPlatformFrame()->handleEvent(e);
    EXPECT_EQ(h.seen, 2);
    EXPECT_EQ(r->keys, 2);
    frame->close();
}

TEST(kit_events, window_pump_runs_timers_input_and_drawing_of_a_frame) {
    // Advancing clock.now is what lets the timer fire below, without real waiting.
    ov1::testing::kit_clock clock;
    auto backend = std::make_shared<ov1::platform::headless_window_backend>();
    auto window = backend->create_window({0, 0, 120, 80}, "kit", nullptr);
    auto* native = static_cast<ov1::platform::headless_window*>(window.get());
    auto frame = makeOwned<CFrame>(CRect(0, 0, 120, 80));
    ASSERT_TRUE(frame->open(window->get_content_view()));
    EXPECT_TRUE(frame->getPlatformFrame()->isOffscreen());  // no display: drawn in memory
    frame->setBackgroundColor(CColor(47, 47, 47, 255));
    auto* r = new recorder;
    frame->addView(r);

    int fired = 0;
    // A repeating timer with period 1000 / idleRate. It must not fire on the first pump, fires
    // once after 33 clock units, and never again after stop.
    auto timer = makeOwned<CVSTGUITimer>([&](CVSTGUITimer*) { ++fired; }, 1000 / CView::idleRate, true);
    // The event is queued on the native window and reaches the frame only through pump, which also
    // draws the frame.
    native->post_event(pointer(view_event::kind::pointer_down, 5, 6, 1));
    window->pump();
    EXPECT_EQ(r->downs, 1);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(ov1::testing::frame_pixel(frame, 100, 70), (CColor{47, 47, 47, 255}));  // drawn by the pump
    clock.now += 33;
    window->pump();
    EXPECT_EQ(fired, 1);
    timer->stop();
    clock.now += 100;
    window->pump();
    EXPECT_EQ(fired, 1);
    frame->close();
}

}  // namespace
}  // namespace VSTGUI
