// Views and containers: ownership, drawing order, visibility and alpha,
// dirty views and invalid areas, mouse routing with capture and
// enter/exit, attributes and tooltips, auto layout.
#include <gtest/gtest.h>

#include "tests/support/kit_testing.h"

namespace VSTGUI {
namespace {

using ov1::testing::frame_pixel;
using ov1::testing::offscreen_frame;

constexpr CColor red{255, 0, 0, 255};
constexpr CColor blue{0, 0, 255, 255};
constexpr CColor grey{47, 47, 47, 255};

// A view that fills itself and records what reaches it.
struct probe : CView {
    probe(CRect const& r, CColor c, std::string name, std::string* log = nullptr, int* alive = nullptr)
        : CView(r), colour(c), name(std::move(name)), log(log), alive(alive) {
        if (alive) ++*alive;
    }
    ~probe() override {
        if (alive) --*alive;
    }
    void draw(CDrawContext* c) override {
        ++draws;
        c->setFillColor(colour);
        c->drawRect(getViewSize(), kDrawFilled);
        setDirty(false);
    }
    void note(std::string const& what, CPoint const& p) {
        if (log) *log += name + "." + what + "(" + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + ") ";
    }
    CMouseEventResult onMouseDown(CPoint& p, CButtonState const&) override {
        note("down", p);
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseMoved(CPoint& p, CButtonState const& b) override {
        if (b & kLButton) note("drag", p);
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseUp(CPoint& p, CButtonState const&) override {
        note("up", p);
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseEntered(CPoint& p, CButtonState const&) override {
        note("enter", p);
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseExited(CPoint& p, CButtonState const&) override {
        note("exit", p);
        return kMouseEventHandled;
    }
    CColor colour;
    std::string name;
    std::string* log;
    int* alive;
    int draws = 0;
};

TEST(kit_views, containers_own_their_children) {
    int alive = 0;
    auto frame = offscreen_frame(100, 100);
    auto* row = new CViewContainer(CRect(0, 0, 100, 50));
    frame->addView(row);
    auto* a = new probe(CRect(0, 0, 10, 10), red, "a", nullptr, &alive);
    auto* b = new probe(CRect(10, 0, 20, 10), red, "b", nullptr, &alive);
    row->addView(a);
    row->addView(b);
    EXPECT_EQ(a->getNbReference(), 1);
    EXPECT_TRUE(a->isAttached());
    EXPECT_EQ(a->getFrame(), frame.get());

    // Removing without forget hands the reference back.
    row->removeView(b, false);
    EXPECT_FALSE(b->isAttached());
    EXPECT_EQ(alive, 2);
    b->forget();
    EXPECT_EQ(alive, 1);

    // A shared holder keeps a view alive after its container lets go.
    SharedPointer<probe> keep(a);
    frame->close();
    EXPECT_EQ(alive, 1);
    EXPECT_FALSE(keep->isAttached());
    keep = nullptr;
    EXPECT_EQ(alive, 0);

    // A frame released without close() lets its views go too.
    auto other = offscreen_frame(10, 10);
    auto* edit = new CTextEdit(CRect(0, 0, 10, 10), nullptr, 1);
    other->addView(edit);
    other->addView(new probe(CRect(0, 0, 5, 5), red, "c", nullptr, &alive));
    other->setFocusView(edit);
    other = nullptr;
    EXPECT_EQ(alive, 0);
}

TEST(kit_views, children_draw_in_order_clipped_with_their_visibility_and_alpha) {
    auto frame = offscreen_frame(40, 20);
    frame->setBackgroundColor(grey);
    auto* under = new probe(CRect(0, 0, 20, 20), red, "under");
    auto* over = new probe(CRect(10, 0, 30, 20), blue, "over");
    auto* hidden = new probe(CRect(30, 0, 40, 20), red, "hidden");
    auto* box = new CViewContainer(CRect(30, 10, 40, 20));
    auto* spill = new probe(CRect(-5, 0, 20, 10), red, "spill");  // larger than its container
    frame->addView(under);
    frame->addView(over);
    frame->addView(hidden);
    frame->addView(box);
    box->addView(spill);
    hidden->setVisible(false);
    frame->idle();
    EXPECT_EQ(frame_pixel(frame, 5, 5), red);
    EXPECT_EQ(frame_pixel(frame, 15, 5), blue);  // added last, on top
    EXPECT_EQ(frame_pixel(frame, 35, 5), grey);  // hidden
    EXPECT_EQ(hidden->draws, 0);
    EXPECT_EQ(frame_pixel(frame, 35, 15), red);   // inside its container
    EXPECT_EQ(frame_pixel(frame, 29, 15), blue);  // clipped to its container

    over->setAlphaValue(0.5f);
    frame->idle();
    CColor mixed = frame_pixel(frame, 15, 5);  // blue at half over red
    EXPECT_NEAR(mixed.red, 128, 2);
    EXPECT_NEAR(mixed.blue, 128, 2);
    frame->close();
}

TEST(kit_views, dirty_views_are_redrawn_alone) {
    auto frame = offscreen_frame(100, 100);
    auto* a = new probe(CRect(0, 0, 10, 10), red, "a");
    auto* b = new probe(CRect(50, 50, 60, 60), red, "b");
    auto* row = new CViewContainer(CRect(0, 50, 100, 100));
    auto* c = new probe(CRect(70, 0, 80, 10), red, "c");
    frame->addView(a);
    frame->addView(b);
    frame->addView(row);
    row->addView(c);
    frame->idle();
    EXPECT_EQ(a->draws + b->draws + c->draws, 3);

    // Marking alone redraws nothing; the dirty pass invalidates only the
    // marked views, also inside containers.
    a->setDirty(true);
    c->setDirty(true);
    frame->idle();
    EXPECT_EQ(a->draws, 1);
    frame->invalidateDirtyViews();
    frame->idle();
    EXPECT_EQ(a->draws, 2);
    EXPECT_EQ(b->draws, 1);
    EXPECT_EQ(c->draws, 2);
    EXPECT_FALSE(a->isDirty());

    // With the main-thread setting, marking redraws at once.
    CView::kDirtyCallAlwaysOnMainThread = true;
    b->setDirty(true);
    CView::kDirtyCallAlwaysOnMainThread = false;
    frame->idle();
    EXPECT_EQ(b->draws, 2);
    frame->close();
}

TEST(kit_views, mouse_goes_to_the_topmost_enabled_view_and_stays_while_pressed) {
    std::string log;
    auto frame = offscreen_frame(100, 100);
    auto* row = new CViewContainer(CRect(10, 10, 90, 90));
    auto* a = new probe(CRect(0, 0, 40, 40), red, "a", &log);
    auto* b = new probe(CRect(20, 20, 60, 60), red, "b", &log);
    frame->addView(row);
    row->addView(a);
    row->addView(b);

    // Positions reach a view in its parent's coordinates.
    frame->platformOnMouseDown(CPoint(35, 35), kLButton);
    frame->platformOnMouseMoved(CPoint(95, 95), kLButton);  // dragged outside: still b
    frame->platformOnMouseUp(CPoint(95, 95), kLButton);
    EXPECT_EQ(log, "b.down(25,25) b.drag(85,85) b.up(85,85) ");

    // A mouse-disabled view lets the press through; the mouseable area
    // limits where a view is hit.
    log.clear();
    b->setMouseEnabled(false);
    frame->platformOnMouseDown(CPoint(35, 35), kLButton);
    frame->platformOnMouseUp(CPoint(35, 35), kLButton);
    a->setMouseableArea(CRect(0, 0, 10, 10));
    frame->platformOnMouseDown(CPoint(35, 35), kLButton);
    EXPECT_EQ(log, "a.down(25,25) a.up(25,25) a.enter(25,25) ");
    frame->close();
}

TEST(kit_views, pointer_enters_and_exits_views_along_the_tree) {
    std::string log;
    auto frame = offscreen_frame(100, 100);
    auto* a = new probe(CRect(0, 0, 50, 50), red, "a", &log);
    auto* b = new probe(CRect(50, 0, 100, 50), red, "b", &log);
    frame->addView(a);
    frame->addView(b);
    frame->platformOnMouseMoved(CPoint(10, 10), 0);
    frame->platformOnMouseMoved(CPoint(20, 10), 0);
    frame->platformOnMouseMoved(CPoint(60, 10), 0);
    frame->platformOnMouseExited(CPoint(-1, -1), 0);
    EXPECT_EQ(log, "a.enter(10,10) a.exit(60,10) b.enter(60,10) b.exit(-1,-1) ");
    frame->close();
}

TEST(kit_views, tooltip_attribute_shows_after_the_delay_where_the_pointer_rests) {
    ov1::testing::kit_clock clock;
    auto frame = offscreen_frame(300, 200);
    auto* a = new CView(CRect(0, 0, 50, 50));
    char const text[] = "Select theme";
    a->setAttribute(kCViewTooltipAttribute, sizeof text, text);  // with its zero byte
    uint32_t size = 0;
    ASSERT_TRUE(a->getAttributeSize(kCViewTooltipAttribute, size));
    EXPECT_EQ(size, sizeof text);
    frame->addView(a);
    frame->enableTooltips(true, 4000);

    frame->platformOnMouseMoved(CPoint(10, 10), 0);
    clock.advance(3999);
    frame->idle();
    EXPECT_EQ(frame->getShownTooltip(), "");
    clock.advance(1);
    frame->idle();
    EXPECT_EQ(frame->getShownTooltip(), "Select theme");
    EXPECT_TRUE(frame->getShownTooltipRect().pointInside(CPoint(12, 30)));
    // Moving hides it; over a view without a tooltip nothing shows.
    frame->platformOnMouseMoved(CPoint(100, 100), 0);
    EXPECT_EQ(frame->getShownTooltip(), "");
    clock.advance(5000);
    frame->idle();
    EXPECT_EQ(frame->getShownTooltip(), "");
    // A press hides it, and it stays hidden where the pointer rests (the
    // click may have opened a dialog) until the pointer moves with no button
    // held: a hand that slips while it clicks does not bring it back.
    struct click {
        char const* name;
        CPoint slip;  // how far the pointer moves with the button held
    } const clicks[] = {
        {"still", CPoint(0, 0)},
        {"slipping a pixel", CPoint(1, 0)},
    };
    for (auto const& c : clicks) {
        SCOPED_TRACE(c.name);
        CPoint const at(10, 10), released = at + c.slip;
        frame->platformOnMouseMoved(at, 0);
        clock.advance(4000);
        frame->idle();
        ASSERT_EQ(frame->getShownTooltip(), "Select theme");
        frame->platformOnMouseDown(at, kLButton);
        EXPECT_EQ(frame->getShownTooltip(), "");
        if (released != at) frame->platformOnMouseMoved(released, kLButton);
        frame->platformOnMouseUp(released, kLButton);
        clock.advance(5000);
        frame->idle();
        EXPECT_EQ(frame->getShownTooltip(), "");
        frame->platformOnMouseMoved(released + CPoint(0, 1), 0);
        clock.advance(4000);
        frame->idle();
        EXPECT_EQ(frame->getShownTooltip(), "Select theme");
    }
    frame->close();
}

TEST(kit_views, auto_layout_container_lays_out_when_attached_resized_or_changed) {
    struct row : CAutoLayoutContainerView {
        using CAutoLayoutContainerView::CAutoLayoutContainerView;
        void layoutViews() override {
            ++layouts;
            CCoord x = 0;
            for (CView* v : getChildren()) {
                v->setViewSize(CRect(x, 0, x + 10, 10));
                x += 14;
            }
        }
        int layouts = 0;
    };
    auto frame = offscreen_frame(100, 100);
    auto* r = new row(CRect(0, 0, 100, 20));
    r->addView(new CView(CRect()));
    EXPECT_EQ(r->layouts, 0);  // not attached yet
    frame->addView(r);
    EXPECT_EQ(r->layouts, 1);
    auto* second = new CView(CRect());
    r->addView(second);
    EXPECT_EQ(second->getViewSize(), CRect(14, 0, 24, 10));
    r->setViewSize(CRect(0, 0, 90, 20));
    EXPECT_EQ(r->layouts, 3);
    frame->close();
}

}  // namespace
}  // namespace VSTGUI
