/*
 * Drives the parameter classes through a component built by make_attached. Results are checked
 * through the recording host's event list, its early-notice list and the stub view. The cases
 * cover clamping, refused values, disabled parameters, the host-value path with a caller's veto,
 * normalized values on narrow, flat and full-int ranges, and text conversion. Host events are
 * compared as exact (type, uid) lists, so one notify too many or too few fails a test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <limits>

#include "tests/framework/fixtures.h"

namespace ov1 {
namespace {

using testing::make_attached;
using testing::test_component;

// Every setter below is expected to refuse NaN and leave the value unchanged.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

TEST(Parameter, ConstructionClampsValueNotDefault) {
    auto a = make_attached([](test_component& c) {
        c.add<cparameter_continuous_v1>("a", 0.0f, 10.0f, 20.0f);
        c.add<cparameter_integral_v1>("b", 5, 1, 3);  // min > max: max wins
    });
    auto f = a.component->get_parameter(0)->get_param_value();
    // The value is clamped into 0..10 and becomes 10, while the default keeps the 20 it was given.
    EXPECT_EQ(f.value.f, 10.0f);
    EXPECT_EQ(f.default_value.f, 20.0f);
    // With max 1 winning over min 5, the start value 3 is clamped down to 1.
    EXPECT_EQ(a.component->get_parameter(1)->get_param_value().value.i, 1);
}

TEST(Parameter, SetValueClampsSendsEventsAndKeepsPrevious) {
    auto a = make_attached([](test_component& c) { c.add<cparameter_continuous_v1>("Angle", 0.0f, 360.0f, 0.0f); });
    auto p = std::static_pointer_cast<cparameter_continuous_v1>(a.component->get_parameter(0));
    uid const id = p->get_uid();
    auto view = std::make_shared<testing::stub_view>();
    view->opened = true;
    a.component->attach_view(view);

    // 400 is clamped to 360, and the previous record keeps the 0 it replaced.
    p->set_value(400.0f, false);
    EXPECT_EQ(p->get_value(), 360.0f);
    EXPECT_EQ(p->get_previous_param_value().value.f, 0.0f);
    EXPECT_TRUE(p->is_dirty());
    p->set_value(360.0f, false);  // same value: event again, control not moved again
    // A true second argument marks a host's change, so it sends event_param_changed_by_host
    // instead of event_param_changed.
    p->set_value(-5.0f, true);
    EXPECT_EQ(p->get_value(), 0.0f);
    using E = std::pair<event_type, uid>;
    EXPECT_EQ(a.host->taken(), (std::vector<E>{{event_param_changed, id},
                                                {event_param_changed, id},
                                                {event_param_changed_by_host, id}}));
    // The control moved for 400 and for -5 but not for the repeat of 360, which gives 2.
    EXPECT_EQ(view->moved.size(), 2u);
    // Param events make the host dirty, as the DefaultHost table shows.
    EXPECT_TRUE(a.host->component_is_dirty());
}

// The host object hears of a change from inside the plug-in before it takes
// effect, with the value it replaces; not of a host's value, nor of a value
// refused. A host object that does not offer the notice is not told, and
// the change takes effect as before with its event.
TEST(Parameter, AChangeFromInsideIsToldWithTheValueItReplaces) {
    auto a = make_attached([](test_component& c) { c.add<cparameter_continuous_v1>("Angle", 0.0f, 360.0f, 0.0f); });
    auto p = std::static_pointer_cast<cparameter_continuous_v1>(a.component->get_parameter(0));
    p->set_value(10.0f, false);
    p->set_value(400.0f, false);
    p->set_value(20.0f, true);
    p->set_value(nan_f, false);
    p->set_enabled(false);
    p->set_value(30.0f, false);
    auto const told = a.host->take_told();
    // Only the first two sets are told: 10 replacing 0, then 400 (stored as 360) replacing 10. The
    // host's 20, the NaN and the set made after disabling are not told.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].first, p->get_uid());
    EXPECT_EQ(told[0].second.value.f, 0.0f);
    EXPECT_EQ(told[1].second.value.f, 10.0f);

    auto b = make_attached([](test_component& c) { c.add<cparameter_continuous_v1>("Angle", 0.0f, 360.0f, 0.0f); });
    // With the notice off, query_interface falls back to the base class and the parameter finds no
    // notice interface. The value still lands with its ordinary event.
    b.host->offers_notice = false;
    auto q = std::static_pointer_cast<cparameter_continuous_v1>(b.component->get_parameter(0));
    q->set_value(40.0f, false);
    EXPECT_EQ(q->get_value(), 40.0f);
    EXPECT_TRUE(b.host->take_told().empty());
    EXPECT_EQ(b.host->taken(), (std::vector<std::pair<event_type, uid>>{{event_param_changed, q->get_uid()}}));
}

// A host's value that the caller's answer keeps out changes nothing and
// sends nothing; the answer is asked about the value as it would be set.
TEST(Parameter, AHostValueIsSetUnlessTheAnswerKeepsItOut) {
    auto a = make_attached([](test_component& c) { c.add<cparameter_continuous_v1>("Angle", 0.0f, 360.0f, 0.0f); });
    auto p = std::static_pointer_cast<cparameter_continuous_v1>(a.component->get_parameter(0));
    std::vector<float> asked;
    bool keep_out = true;
    // A true answer keeps the value out. Each value the answer is asked about is recorded.
    auto const keep = [&](param_value const& v) {
        asked.push_back(v.value.f);
        return keep_out;
    };
    param_value v = p->get_param_value();
    v.value.f = 400.0f;
    // 400 is clamped to 360 before the answer is asked, so asked holds 360 both times.
    EXPECT_FALSE(p->set_host_value_unless(v, keep));
    EXPECT_EQ(p->get_value(), 0.0f);
    EXPECT_TRUE(a.host->taken().empty());
    EXPECT_FALSE(a.host->component_is_dirty());

    keep_out = false;
    EXPECT_TRUE(p->set_host_value_unless(v, keep));
    EXPECT_EQ(p->get_value(), 360.0f);
    EXPECT_EQ(a.host->taken(), (std::vector<std::pair<event_type, uid>>{{event_param_changed_by_host, p->get_uid()}}));
    v.value.f = nan_f;  // refused before anyone is asked
    EXPECT_FALSE(p->set_host_value_unless(v, keep));
    // Only two entries: the NaN was refused before the answer ran.
    EXPECT_EQ(asked, (std::vector<float>{360.0f, 360.0f}));
    EXPECT_TRUE(a.host->take_told().empty()) << "a host's value is not an edit";
}

TEST(Parameter, RejectedValuesChangeNothing) {
    auto a = make_attached([](test_component& c) {
        c.add<cparameter_color_v1>("c", param_argb{1, 0, 0, 0});
        c.add<cparameter_continuous_v1>("f", 0.0f, 1.0f, 0.5f);
    });
    auto col = std::static_pointer_cast<cparameter_color_v1>(a.component->get_parameter(0));
    auto f = std::static_pointer_cast<cparameter_continuous_v1>(a.component->get_parameter(1));
    // A channel of 1.01 lies outside 0..1 and is refused, as is a NaN channel.
    col->set_value({1.01f, 0, 0, 0}, false);
    col->set_value({nan_f, 0, 0, 0}, false);
    f->set_value(nan_f, false);
    param_value other = col->get_param_value();  // a record of another type
    // A colour record given to a continuous parameter is refused because its type differs.
    f->set_param_value(other, false);
    EXPECT_TRUE(a.host->taken().empty());
    EXPECT_EQ(f->get_value(), 0.5f);
    col->set_value({0.5f, 0.25f, 1, 0}, false);
    // param_argb takes its channels in a, r, g, b order, so red is the second value, 0.25.
    EXPECT_EQ(col->get_value().r, 0.25f);
}

TEST(Parameter, DisabledParameterIgnoresValuesAndResetSetsFlag) {
    auto a = make_attached([](test_component& c) { c.add<cparameter_integral_v1>("i", 0, 10, 2); });
    auto p = std::static_pointer_cast<cparameter_integral_v1>(a.component->get_parameter(0));
    p->set_value(7, false);
    EXPECT_FALSE(p->get_is_reset());
    a.host->taken();
    p->set_enabled(false);
    // Disabling twice sends a single event_param_enabled_changed, as the list below shows.
    p->set_enabled(false);
    p->set_value(3, false);
    // On a disabled parameter, reset keeps the value 7 but still sets the reset flag.
    p->reset_to_default();
    EXPECT_EQ(p->get_value(), 7);
    EXPECT_TRUE(p->get_is_reset());
    EXPECT_EQ(a.host->taken(), (std::vector<std::pair<event_type, uid>>{{event_param_enabled_changed, p->get_uid()}}));
}

TEST(Parameter, NormalizedValues) {
    auto a = make_attached([](test_component& c) {
        c.add<cparameter_integral_v1>("i", 0, 3, 0);
        c.add<cparameter_continuous_v1>("f", 0.0f, 100.0f, 0.0f);
        c.add<cparameter_continuous_v1>("flat", 5.0f, 5.0f, 5.0f);
        c.add<cparameter_integral_v1>("wide", INT_MIN, INT_MAX, 0);
        c.add<cparameter_boolean_v1>("b", false);
    });
    auto i = std::static_pointer_cast<cparameter_integral_v1>(a.component->get_parameter(0));
    auto f = std::static_pointer_cast<cparameter_continuous_v1>(a.component->get_parameter(1));
    auto flat = std::static_pointer_cast<cparameter_continuous_v1>(a.component->get_parameter(2));
    auto wide = std::static_pointer_cast<cparameter_integral_v1>(a.component->get_parameter(3));
    auto b = std::static_pointer_cast<cparameter_boolean_v1>(a.component->get_parameter(4));
    // 0.999 on the range 0..3 maps to 2.997, which is truncated to 2, not rounded.
    i->set_value_normalized(0.999f, false);
    EXPECT_EQ(i->get_value(), 2);
    // A normalized 1.5 is clamped to the maximum.
    f->set_value_normalized(1.5f, false);
    EXPECT_EQ(f->get_value(), 100.0f);
    // A range with min equal to max has zero width and normalizes to NaN.
    EXPECT_TRUE(std::isnan(flat->get_value_normalized()));
    // Extreme integer ranges: no overflow on the way in or out.
    EXPECT_FLOAT_EQ(wide->get_value_normalized(), 0.5f);
    wide->set_value_normalized(1.0f, false);
    EXPECT_EQ(wide->get_value(), INT_MAX);
    wide->set_value_normalized(0.0f, false);
    EXPECT_EQ(wide->get_value(), INT_MIN);
    // 0.6 turns the boolean on, and it reads back as exactly 1.0.
    b->set_value_normalized(0.6f, false);
    EXPECT_TRUE(b->get_value());
    EXPECT_EQ(b->get_value_normalized(), 1.0f);
}

TEST(Parameter, TextConversion) {
    auto a = make_attached([](test_component& c) {
        c.add<cparameter_continuous_v1>("f", 0.0f, 100.0f, 12.3456f);
        c.add<cparameter_boolean_v1>("b", true);
        c.add<cparameter_color_v1>("c", param_argb{1.0f, 0.5f, 0.0f, 0.05f});
        c.add<cparameter_continuous_v1>("a", 0.0f, 360.0f, 0.0f);
        c.add<cparameter_integral_v1>("i", -5, 5, 0);
    });
    auto text = [&](int index, int precision) {
        auto p = a.component->get_parameter(index);
        std::string t = "untouched";
        bool ok = p->get_string_from_value(p->get_param_value(), t, precision);
        return ok ? t : "fail:" + t;
    };
    // Precision counts significant digits: 12.3456 at 3 gives "12.3", and 0.5 at 2 gives "0.5"
    // with no trailing zero.
    EXPECT_EQ(text(0, 3), "12.3");
    EXPECT_EQ(text(1, 2), "true");
    // The colour is written as alpha, red, green, blue with each channel truncated to 8 bits.
    // Alpha 1 gives ff, 0.5·255 = 127.5 gives 7f, 0 gives 00, and 0.05·255 = 12.75 gives 0c.
    EXPECT_EQ(text(2, 0), "#ff7f000c");

    auto f = a.component->get_parameter(0);
    param_value v = f->get_param_value();
    v.value.f = 0.5f;
    std::string t;
    ASSERT_TRUE(f->get_string_from_value(v, t, 2));
    EXPECT_EQ(t, "0.5");
    // The record is still checked against the parameter's range, so 101 cannot be written.
    v.value.f = 101.0f;  // out of the record's range
    EXPECT_FALSE(f->get_string_from_value(v, t, 2));

    struct {
        int index;
        char const* text;
        bool ok;
        float expected;  // continuous and integral only
    } const reads[] = {
        {3, "7.25xyz", true, 7.25f}, {3, "abc", false, 0}, {3, " 400", true, 360.0f},
        {4, "-9", true, -5.0f},      {4, "x", false, 0},
    };
    // The reader takes the leading number of "7.25xyz" and skips the leading space of " 400". It
    // clamps 400 to 360 and -9 to -5, and refuses text with no number.
    for (auto const& r : reads) {
        auto p = a.component->get_parameter(r.index);
        param_value rec = p->get_param_value();
        EXPECT_EQ(p->get_value_from_string(r.text, rec), r.ok) << r.text;
        if (r.ok) {
            float got = rec.type == param_type::integral ? float(rec.value.i) : rec.value.f;
            EXPECT_EQ(got, r.expected) << r.text;
        }
    }

    auto b = a.component->get_parameter(1);
    param_value rb = b->get_param_value();
    // The boolean reader refuses "1" but accepts "false".
    EXPECT_FALSE(b->get_value_from_string("1", rb));
    EXPECT_TRUE(b->get_value_from_string("false", rb));

    auto c = a.component->get_parameter(2);
    param_value rc = c->get_param_value();
    ASSERT_TRUE(c->get_value_from_string("#ffffff", rc));
    // Six hex digits leave alpha at 0 and set red to 1.
    EXPECT_EQ(rc.value.c.a, 0.0f);
    EXPECT_EQ(rc.value.c.r, 1.0f);
    // Written and read back: each channel is its truncated 8-bit code.
    std::string hex;
    ASSERT_TRUE(c->get_string_from_value(c->get_param_value(), hex, 0));
    ASSERT_TRUE(c->get_value_from_string(hex, rc));
    // Round trip: red 0.5 was written as 7f and reads back as 127/255, and blue 0.05 was written
    // as 0c and reads back as 12/255.
    EXPECT_EQ(rc.value.c.r, 127.0f / 255.0f);
    EXPECT_EQ(rc.value.c.b, 12.0f / 255.0f);
}

TEST(Parameter, BooleanFromOutsideBytesIsNormalised) {
    auto a = make_attached([](test_component& c) { c.add<cparameter_boolean_v1>("b", false); });
    auto p = std::static_pointer_cast<cparameter_boolean_v1>(a.component->get_parameter(0));
    param_value v = p->get_param_value();
    // The raw bytes start with 2 and 0xff, neither of which is 0 or 1, yet the parameter stores
    // them as true.
    uint8_t raw[16] = {0x02, 0xff, 0xff};
    std::memcpy(&v.value, raw, sizeof raw);
    p->set_param_value(v, true);
    EXPECT_TRUE(p->get_value());
    param_value const stored = p->get_param_value();
    uint8_t bytes[16];
    std::memcpy(bytes, &stored.value, 16);
    // The stored record holds exactly 1 followed by 0, not the bytes it was given.
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);
}

}  // namespace
}  // namespace ov1
