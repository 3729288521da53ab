// Frames: host values pushed on FrameSetup, the events of a frame, 8- and
// 16-bit pixels through the component with the right numbers, and Global
// Bypass and Strength 0 leaving every code of every channel unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include "framework/parameter.h"
#include "hosts/aex/adapter.h"
#include "tests/hosts/aex/adapter_env.h"

namespace aex_test {
namespace {

using ov1::argb_float;
using ov1::cparameter_continuous_v1;

// The code of a float channel as the host expects it: clamped to [0, 1],
// rounded to nearest. Computed in double, apart from the adapter's code.
long expected_code(float v, double white) {
    // NaN maps to code 0, and lround rounds halves away from zero, so 0.5 at white 255 gives 127.5
    // and then 128.
    double const c = std::isnan(v) ? 0.0 : std::min(1.0, std::max(0.0, static_cast<double>(v)));
    return std::lround(c * white);
}

// Every output pixel equals the component's transform of its input pixel.
void expect_transformed(ov1::icomponent_v1& c, fake_world& in, fake_world& out) {
    // The depth comes from the output alone, so the input must have the same depth. The caller
    // passes the frame converted to that depth, not the raw input.
    bool const deep = out.depth() == world_depth::bits16;
    double const white = deep ? 32768.0 : 255.0;
    int wrong = 0;
    for (A_long y = 0; y < out.height() && wrong < 5; ++y)
        for (A_long x = 0; x < out.width() && wrong < 5; ++x) {
            argb_float src{}, res{};
            long got[4];
            if (deep) {
                auto const& p = in.at16(x, y);
                // Input codes become floats by dividing by white, so 32768 in 16-bit is exactly
                // 1.0.
                src = {p.alpha / 32768.0f, p.red / 32768.0f, p.green / 32768.0f, p.blue / 32768.0f};
                auto const& q = out.at16(x, y);
                long const g[4] = {q.alpha, q.red, q.green, q.blue};
                std::copy(g, g + 4, got);
            } else {
                auto const& p = in.at8(x, y);
                src = {p.alpha / 255.0f, p.red / 255.0f, p.green / 255.0f, p.blue / 255.0f};
                auto const& q = out.at8(x, y);
                long const g[4] = {q.alpha, q.red, q.green, q.blue};
                std::copy(g, g + 4, got);
            }
            c.process_pixel(x, y, &src, &res);
            long const want[4] = {expected_code(res.a, white), expected_code(res.r, white), expected_code(res.g, white),
                                  expected_code(res.b, white)};
            for (int k = 0; k < 4; ++k)
                if (got[k] != want[k]) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << k << ": " << got[k]
                                  << " instead of " << want[k];
                    ++wrong;
                    // Only the first wrong channel of a pixel is reported, and at most five
                    // pixels.
                    break;
                }
        }
}

// Each test gets its own fake host through the adapter.
class RenderTest : public ::testing::Test {
protected:
    adapter_host host;
};

TEST_F(RenderTest, FrameSetupPushesEveryHostValueButTheEditsWaiting) {
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto c = component_of(*host, id);
    // Changed in the editor and not written back yet: the edit stays.
    param_of<cparameter_continuous_v1>(*c, "Chroma")->set_value(10.0f, false);
    host->set_float(id, angle_index, 200.0);
    host->set_float(id, strength_index, 65.0);
    host->set_checkbox(id, bypass_index, true);
    fake_world out(2, 2, world_depth::bits8);
    ASSERT_EQ(host->frame_setup(id, out), PF_Err_NONE);
    EXPECT_EQ(param_of<cparameter_continuous_v1>(*c, "Angle")->get_value(), 200.0f);
    EXPECT_EQ(param_of<cparameter_continuous_v1>(*c, "Strength")->get_value(), 65.0f);
    EXPECT_EQ(param_of<cparameter_continuous_v1>(*c, "Chroma")->get_value(), 10.0f);
    EXPECT_TRUE(c->get_bypass());
    // Setup must clear the dirty flag even though the Chroma edit is kept.
    EXPECT_FALSE(c->get_host()->component_is_dirty()) << "render setup clears the dirty flag";
    // Every handle locked during setup must be unlocked again by the time it returns.
    EXPECT_EQ(host->locked_handles(), 0);
}

// The adapter's host object with a test's command run when a change made
// inside the plug-in is reported to it, before it takes the report in: what
// a render thread can do while the editor's thread is between the two.
class reporting_host : public ov1::aex_host_interface {
public:
    using aex_host_interface::aex_host_interface;
    void notify(ov1::event e) override {
        // std::exchange clears the command before running it, so it runs only once, even if it
        // leads to another change notice.
        if (e.type == ov1::event_param_changed && on_change) std::exchange(on_change, {})();
        aex_host_interface::notify(std::move(e));
    }
    std::function<void()> on_change;
};

// An edit waits from the moment its value changes: a frame rendered right
// after the change, with the host's value still the one the edit replaced,
// leaves it, and the next write-back takes it to the host.
enum class rendered_by { frame, render_of_an_earlier_set_up };

struct edit_then_render_case {
    char const* name;
    rendered_by by;
};

void PrintTo(edit_then_render_case const& c, std::ostream* out) { *out << c.name; }

class EditThenRenderTest : public RenderTest, public ::testing::WithParamInterface<edit_then_render_case> {};

// The instance uses the reporting host object so the test can render between the value change and
// the host object seeing it.
TEST_P(EditThenRenderTest, ARenderRightAfterTheChangeLeavesTheEdit) {
    edit_then_render_case const ec = GetParam();
    auto spy = std::make_shared<spy_effect>();
    auto reporting = std::make_shared<reporting_host>(std::weak_ptr<ov1::icomponent_v1>(spy));
    instance_id const id = add_spy_instance(*host, spy, reporting);
    host->set_float(id, hue_index, 30.0);
    fake_world in = sample_frame(8, 4, world_depth::bits8), out(8, 4, world_depth::bits8);
    // The first render makes the component take the host's Hue of 30.
    ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
    if (ec.by == rendered_by::render_of_an_earlier_set_up) {
        // This case leaves a frame set up with Hue 30, whose render and setdown then run inside
        // the change.
        ASSERT_EQ(host->frame_setup(id, out), PF_Err_NONE);
    }
    auto hue = param_of<cparameter_continuous_v1>(*spy, "Hue");
    // Hue is 30 here, so the later 99 is a genuine edit.
    ASSERT_EQ(hue->get_value(), 30.0f);

    bool rendered = false;
    reporting->on_change = [&] {
        EXPECT_EQ(hue->get_value(), 99.0f) << "the value has changed";
        if (ec.by == rendered_by::frame) {
            EXPECT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
        } else {
            EXPECT_EQ(host->render(id, out), PF_Err_NONE);
            EXPECT_EQ(host->frame_setdown(id, out), PF_Err_NONE);
        }
        rendered = true;
    };
    hue->set_value(99.0f, false);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(hue->get_value(), 99.0f);

    // Clears the records so only the write-backs caused by the next call are counted.
    host->clear_records();
    // A change to Angle, not Hue, triggers the write-back. Hue's waiting edit must still reach the
    // host, as the only stream write.
    ASSERT_EQ(host->user_changed_param(id, angle_index), PF_Err_NONE);
    EXPECT_EQ(host->param(id, hue_index).u.fs_d.value, 99.0);
    auto const writes = host->stream_writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].index, hue_index);
}

INSTANTIATE_TEST_SUITE_P(
    Renders, EditThenRenderTest,
    ::testing::Values(edit_then_render_case{"AFrame", rendered_by::frame},
                      edit_then_render_case{"TheRenderOfAFrameSetUpEarlier", rendered_by::render_of_an_earlier_set_up}),
    [](auto const& info) { return std::string(info.param.name); });

struct events_case {
    char const* name;
    PF_Err iterate;
    // With true, Angle is changed to 250 after the set-up values are captured.
    bool render_other_values;  // the frame renders with values other than its set-up's
    bool edit_waiting;         // Chroma is edited inside the plug-in and not written back
    std::vector<ov1::event_type> expected;
};

void PrintTo(events_case const& c, std::ostream* out) { *out << c.name; }

class FrameEventsTest : public RenderTest, public ::testing::WithParamInterface<events_case> {};

TEST_P(FrameEventsTest, SetupRenderAndSetdownEachSendTheirEvent) {
    events_case const ec = GetParam();
    auto spy = std::make_shared<spy_effect>();
    instance_id const id = add_spy_instance(*host, spy);
    ASSERT_EQ(component_of(*host, id), spy);

    fake_world in = sample_frame(8, 4, world_depth::bits8), out(8, 4, world_depth::bits8);
    host->set_float(id, angle_index, 10.0);
    host->set_float(id, strength_index, 80.0);
    // The frame is set up with values captured here, before any change below.
    auto const setup_values = host->values(id);
    if (ec.render_other_values) host->set_float(id, angle_index, 250.0);
    if (ec.edit_waiting) param_of<cparameter_continuous_v1>(*spy, "Chroma")->set_value(10.0f, false);
    host->config().iterate_result = ec.iterate;
    // Drops the events from creating the instance and setting values, so only this frame's events
    // are compared.
    spy->take_types();
    host->set_input(id, in);
    ASSERT_EQ(host->frame_setup(id, out, setup_values), PF_Err_NONE);
    // render returns whatever code the host's iterate gives.
    EXPECT_EQ(host->render(id, out), ec.iterate);
    ASSERT_EQ(host->frame_setdown(id, out), PF_Err_NONE);
    EXPECT_EQ(spy->take_types(), ec.expected);
}

using ov1::event_render;
using ov1::event_render_setdown;
using ov1::event_render_setup;
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameEventsTest,
    ::testing::Values(
        events_case{"Rendered", PF_Err_NONE, false, false, {event_render_setup, event_render, event_render_setdown}},
        events_case{"Interrupted", PF_Interrupt_CANCEL, false, false, {event_render_setup, event_render_setdown}},
        events_case{"RenderedWithOtherValues",
                    PF_Err_NONE,
                    true,
                    false,
                    {event_render_setup, event_render_setup, event_render, event_render_setdown}},
        // The edit the frame leaves is no value of the frame's to rebuild for.
        events_case{
            "RenderedWithAnEditWaiting", PF_Err_NONE, false, true, {event_render_setup, event_render, event_render_setdown}}),
    [](auto const& info) { return std::string(info.param.name); });

struct frame_case {
    char const* name;
    world_depth input;
    world_depth output;
};

void PrintTo(frame_case const& c, std::ostream* out) { *out << c.name; }

class RenderFrameTest : public RenderTest, public ::testing::WithParamInterface<frame_case> {};

// Odd sizes of 37 x 11 check that the iteration covers each row and column and writes nothing into
// row padding.
TEST_P(RenderFrameTest, PixelsGoThroughTheComponent) {
    frame_case const fc = GetParam();
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    host->set_float(id, angle_index, 135.0);
    host->set_float(id, strength_index, 100.0);
    host->set_float(id, chroma_index, 160.0);
    fake_world in = sample_frame(37, 11, fc.input);
    fake_world out(37, 11, fc.output);
    ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
    EXPECT_TRUE(out.padding_intact());
    auto const iterates = host->iterates();
    ASSERT_EQ(iterates.size(), 1u);
    EXPECT_EQ(iterates[0].deep, fc.output == world_depth::bits16);
    // The final progress count equals the frame's 11 rows.
    EXPECT_EQ(iterates[0].progress_final, 11);

    // A shallow input of a deep output reaches the callback converted by the
    // host, code v as (v * 32768 + 127) / 255.
    fake_world seen(37, 11, fc.output);
    for (A_long y = 0; y < 11; ++y)
        for (A_long x = 0; x < 37; ++x) {
            // With equal depths, the whole row is copied at once, and break leaves the column loop
            // after its first pass.
            if (fc.input == fc.output) {
                std::memcpy(seen.row(y), in.row(y), static_cast<std::size_t>(37) * in.pixel_bytes());
                break;
            }
            // For example, 255 becomes (255 * 32768 + 127) / 255 = 32768, and 1 becomes 32895 /
            // 255 = 129.
            auto up = [](A_u_char v) { return static_cast<A_u_short>((v * 32768u + 127u) / 255u); };
            auto const& p = in.at8(x, y);
            seen.at16(x, y) = {up(p.alpha), up(p.red), up(p.green), up(p.blue)};
        }
    auto c = component_of(*host, id);
    // Output is checked against what the callback received, not against the raw input frame.
    expect_transformed(*c, seen, out);
    // Keeps the test from passing when the effect leaves the pixels alone.
    EXPECT_FALSE(same_pixels(seen, out)) << "the look changes the frame";
}

INSTANTIATE_TEST_SUITE_P(Depths, RenderFrameTest,
                         ::testing::Values(frame_case{"8bit", world_depth::bits8, world_depth::bits8},
                                           frame_case{"16bit", world_depth::bits16, world_depth::bits16},
                                           frame_case{"8bit_into_16bit", world_depth::bits8, world_depth::bits16}),
                         [](auto const& info) { return std::string(info.param.name); });

struct unchanged_case {
    char const* name;
    bool bypass;
    double strength;
};

void PrintTo(unchanged_case const& c, std::ostream* out) { *out << c.name; }

class UnchangedTest : public RenderTest, public ::testing::WithParamInterface<unchanged_case> {};

TEST_P(UnchangedTest, EveryCodeOfEveryChannelComesBack) {
    unchanged_case const u = GetParam();
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    host->set_checkbox(id, bypass_index, u.bypass);
    // Angle is set to a nonzero value so only Bypass or Strength 0 can account for the unchanged
    // output.
    host->set_float(id, angle_index, 75.0);
    host->set_float(id, strength_index, u.strength);
    // Both depths run through the same instance, one after the other.
    for (auto make : {every_code8, every_code16}) {
        fake_world in = make();
        fake_world out(in.width(), in.height(), in.depth());
        ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
        // Every pixel must come back exactly equal to its input.
        EXPECT_TRUE(same_pixels(in, out)) << (in.depth() == world_depth::bits8 ? "8-bit" : "16-bit");
        EXPECT_TRUE(out.padding_intact());
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, UnchangedTest,
                         ::testing::Values(unchanged_case{"GlobalBypass", true, 100.0},
                                           unchanged_case{"StrengthZero", false, 0.0}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(RenderTest, InterruptedRenderPassesTheHostsCodeOn) {
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    host->config().iterate_result = PF_Interrupt_CANCEL;
    fake_world in(4, 4, world_depth::bits8), out(4, 4, world_depth::bits8);
    // The host's cancel code comes back unchanged rather than as a different error.
    EXPECT_EQ(host->render_frame(id, in, out), PF_Interrupt_CANCEL);
    // An interrupted frame still unlocks every handle.
    EXPECT_EQ(host->locked_handles(), 0);
    host->config().iterate_result = PF_Err_NONE;
    // After an interruption, the same instance renders normally again.
    EXPECT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
}

TEST_F(RenderTest, UnregisteredInstanceRendersNothing) {
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto bytes = host->sequence_bytes(id);
    // Flips one bit of the instance's stored sequence data.
    bytes[9] ^= 0x01;
    host->set_sequence_bytes(id, bytes);
    fake_world in(4, 4, world_depth::bits8), out(4, 4, world_depth::bits8);
    host->set_input(id, in);
    // The render is refused with the damaged-struct error, and the iterate callback is never
    // called.
    EXPECT_EQ(host->render(id, out), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_TRUE(host->iterates().empty());
}

}  // namespace
}  // namespace aex_test
