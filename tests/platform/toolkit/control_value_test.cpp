// The toolkit's control: value range, tag, and edits reported to the listener.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/toolkit/ccontrol.h"

namespace VSTGUI {
namespace {

// Writes 'b' and 'e' for edits and 'v' plus the tag for each value, so one string compare checks
// order and tag.
struct recording : IControlListener {
    void valueChanged(CControl* c) override {
        log += 'v';
        log += std::to_string(c->getTag());
    }
    void controlBeginEdit(CControl*) override { log += "b"; }
    void controlEndEdit(CControl*) override { log += "e"; }
    std::string log;
};

TEST(toolkit_control, value_stays_in_range) {
    CControl c;
    c.setMin(10.0f);
    c.setMax(20.0f);
    struct row {
        float in, out;
    };
    // NaN ends at the minimum (10), and infinity is clamped to the maximum (20).
    for (auto r : {row{15.0f, 15.0f}, row{5.0f, 10.0f}, row{25.0f, 20.0f}, row{NAN, 10.0f}, row{INFINITY, 20.0f}}) {
        c.setValue(r.in);
        EXPECT_EQ(c.getValue(), r.out) << r.in;
    }
    // The range 10..20 maps 0.25 to 10 + 0.25 × 10 = 12.5.
    c.setValueNormalized(0.25f);
    EXPECT_EQ(c.getValue(), 12.5f);
    EXPECT_EQ(c.getValueNormalized(), 0.25f);
}

TEST(toolkit_control, listener_hears_values_and_outermost_edits) {
    recording listener;
    CControl c(&listener, 7);
    // Nested edits are reported only at the outermost level: one 'b', and the 'e' comes only from
    // the second endEdit.
    c.beginEdit();
    c.beginEdit();
    c.valueChanged();
    c.endEdit();
    EXPECT_TRUE(c.isEditing());
    c.endEdit();
    c.endEdit();  // unmatched: ignored
    EXPECT_FALSE(c.isEditing());
    c.setTag(9);
    c.valueChanged();
    EXPECT_EQ(listener.log, "bv7ev9");

    // With no listener, the edit calls still run but add nothing to the log.
    c.setListener(nullptr);
    c.beginEdit();
    c.valueChanged();
    c.endEdit();
    EXPECT_EQ(listener.log, "bv7ev9");
}

}  // namespace
}  // namespace VSTGUI
